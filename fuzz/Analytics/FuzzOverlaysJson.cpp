// Overlay texts from cameras, recorders and clients: the full form and the
// polygon form through their readers, and a motion mask built from whatever
// polygons were read (the camera's motion areas take the same road).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "QVLib/Util/Log.h"
#include "media/Analytics/Group/MotionDetector.h"
#include "media/Analytics/JSON/OverlaysJson.h"

namespace {

class NullSink : public QVLib::ILogSink {
  public:
    void write(const char*, int, const char*, const char*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        QVLib::setLogSink(std::make_shared<NullSink>());
        return true;
    }();
    (void)quiet;
    using namespace QVLib::Analytics;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Overlays overlays = OverlaysJson::parseOverlays(text);
    // What was read writes and reads back to the same overlays: the same
    // count, and every coordinate the same float, so the text is the same.
    const std::string written = OverlaysJson::toJson(overlays);
    const Overlays back = OverlaysJson::parseOverlays(written);
    if (back.getItems().size() != overlays.getItems().size() || OverlaysJson::toJson(back) != written)
        __builtin_trap();
    const Polygons polygons = OverlaysJson::parsePolygons(text);
    const std::string areas = OverlaysJson::polygonsToJson(polygons);
    if (OverlaysJson::polygonsToJson(OverlaysJson::parsePolygons(areas)) != areas) __builtin_trap();
    Mask mask(48, 36, polygons);
    (void)mask;
    return 0;
}
