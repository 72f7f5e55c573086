#include "media/AnalyticsRegistration/RegisterOverlaysParser.h"

#include "QVLib/Container/Overlay.h"
#include "QVLib/Network/InputStreams/UrlLoaderInputStream.h"
#include "media/Analytics/JSON/OverlaysJson.h"

namespace QVLib::Analytics {

void registerOverlaysParser() {
    Network::InputStreams::UrlLoaderInputStream::setOverlaysParser(&OverlaysJson::parseOverlays);
    Overlays::setJsonForms(&OverlaysJson::parsePolygons, &OverlaysJson::polygonsToJson);
}

}  // namespace QVLib::Analytics
