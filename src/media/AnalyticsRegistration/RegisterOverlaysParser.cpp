#include "media/AnalyticsRegistration/RegisterOverlaysParser.h"

#include <mutex>

#include "QVLib/Container/Overlay.h"
#include "QVLib/Network/InputStreams/UrlLoaderInputStream.h"
#include "media/Analytics/JSON/OverlaysJson.h"

namespace QVLib::Analytics {

void registerOverlaysParser() {
    // Functions only, the same for every recorder in the process: set once,
    // so a second runtime never writes them while a first one reads them.
    static std::once_flag once;
    std::call_once(once, [] {
        Network::InputStreams::UrlLoaderInputStream::setOverlaysParser(&OverlaysJson::parseOverlays);
        Overlays::setJsonForms(&OverlaysJson::parsePolygons, &OverlaysJson::polygonsToJson);
    });
}

}  // namespace QVLib::Analytics
