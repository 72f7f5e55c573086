#include "QVLib/Container/Overlay.h"

#include <atomic>

#include "QVLib/Util/Log.h"

namespace QVLib::Analytics {

namespace {

// Written once at start, read by whichever thread converts overlays.
std::atomic<Overlays::PolygonsReader> gReader{nullptr};
std::atomic<Overlays::PolygonsWriter> gWriter{nullptr};

}  // namespace

void Overlays::setJsonForms(PolygonsReader reader, PolygonsWriter writer) {
    gReader = reader;
    gWriter = writer;
}

void Overlays::fromJson(const std::string& text) {
    items_.clear();
    const PolygonsReader reader = gReader;
    if (reader == nullptr) {
        logError(__FILE__, __LINE__, "no overlays JSON reader", "fromJson");
        return;
    }
    Polygons polygons = reader(text);
    if (polygons.empty()) return;
    Overlay overlay;
    overlay.polygons = std::move(polygons);
    items_.push_back(std::move(overlay));
}

std::string Overlays::toJson() const {
    const PolygonsWriter writer = gWriter;
    if (writer == nullptr) {
        logError(__FILE__, __LINE__, "no overlays JSON writer", "toJson");
        return "{}";
    }
    Polygons polygons;
    for (const Overlay& overlay : items_)
        polygons.insert(polygons.end(), overlay.polygons.begin(), overlay.polygons.end());
    return writer(polygons);
}

}  // namespace QVLib::Analytics
