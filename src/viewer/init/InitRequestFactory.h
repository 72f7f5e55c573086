// Picks the readers that depend on a device API: the reader of the capture
// time stamp inside a recorder's JPEG pictures. Only the recorder API has
// one; every other device API gets none.
//
// Threads: main thread (the parsers keep no state and may be used anywhere).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "bridge/streams/InputStream.h"

namespace QVLib {
class IHttpApi;
}

namespace Viewer {

// Reads the stamp a recorder writes into its pictures: bytes 6 to 9 "QVTI",
// the length byte at 5 (counting the two length bytes), and from byte 10 the
// time as RFC 3339 UTC text with milliseconds.
class VelmoraNvrTimeParser final : public Bridge::IQVStreamTimeStampParser {
  public:
    static constexpr std::size_t kMarkerOffset = 6;
    static constexpr std::size_t kTextOffset = 10;
    static constexpr int kMinLengthByte = 6;

    int parseStreamTime(const char* text, std::size_t len, const uint8_t* jpegBytes, std::size_t jpegLen,
                        double* time) override;
};

class QVInitRequestFactory {
  public:
    // `recorderApi` is the recorder API's single instance (not owned; may be
    // null when the viewer has none).
    explicit QVInitRequestFactory(const QVLib::IHttpApi* recorderApi) : recorderApi_(recorderApi) {}

    // A new VelmoraNvrTimeParser for the recorder API, else none.
    std::unique_ptr<Bridge::IQVStreamTimeStampParser> timeParserForApi(const QVLib::IHttpApi* api) const;

  private:
    const QVLib::IHttpApi* recorderApi_;
};

}  // namespace Viewer
