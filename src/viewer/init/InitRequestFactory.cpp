#include "viewer/init/InitRequestFactory.h"

#include <QString>

#include <algorithm>
#include <string>
#include <string_view>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "bridge/wrappers/Dates.h"
#include "devices/Velmora/VelmoraNvrApi.h"

namespace Viewer {

namespace {
constexpr std::string_view kStampMarker = "QVTI20";
}

int VelmoraNvrTimeParser::parseStreamTime(const char* /*text*/, std::size_t /*len*/, const uint8_t* jpegBytes,
                                          std::size_t jpegLen, double* time) {
    if (!jpegBytes || !time) return -1;
    const auto* begin = reinterpret_cast<const char*>(jpegBytes);
    const std::string_view bytes(begin, jpegLen);
    if (bytes.find(kStampMarker) != kMarkerOffset) return -1;
    const int lengthByte = jpegBytes[5];
    if (lengthByte < kMinLengthByte) return -1;
    const std::size_t textLength = static_cast<std::size_t>(lengthByte - kMinLengthByte);
    // The text must lie inside the picture.
    if (kTextOffset + textLength > jpegLen) return -1;
    const std::string stamp(begin + kTextOffset, textLength);
    const auto date = Bridge::dateFrom3339ZWithMilliseconds(
        QString::fromLatin1(stamp.data(), static_cast<qsizetype>(stamp.size())));
    if (!date) {
        QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__, "qv failed to parse time in", stamp);
        return -1;
    }
    *time = *date;
    return 0;
}

QVInitRequestFactory::QVInitRequestFactory() : recorderApi_(QVLib::VelmoraNvrApi::getInstance()) {}

std::unique_ptr<QVInitRequestParserProtocol> QVInitRequestFactory::initParserForApi(
    const QVLib::IHttpApi* api) const {
    if (!api || api != recorderApi_) return nullptr;
    return std::make_unique<VelmoraNvrInitParser>();
}

std::unique_ptr<QVInitRequestParserProtocol> QVInitRequestFactory::detailsParserForApi(
    const QVLib::IHttpApi* /*api*/) const {
    return nullptr;
}

std::unique_ptr<ICameraMdParser> QVInitRequestFactory::cameraMdParserForApi(
    const QVLib::IHttpApi* /*api*/) const {
    return nullptr;
}

std::unique_ptr<Bridge::IQVStreamTimeStampParser> QVInitRequestFactory::timeParserForApi(
    const QVLib::IHttpApi* api) const {
    if (!api || api != recorderApi_) return nullptr;
    return std::make_unique<VelmoraNvrTimeParser>();
}

}  // namespace Viewer
