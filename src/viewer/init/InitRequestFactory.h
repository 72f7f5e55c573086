// Picks the readers that depend on a device API: the reader of a device's
// init replies, which the device client uses to learn the device's details,
// and the reader of the capture time stamp inside a recorder's JPEG
// pictures. Only the recorder API has them; every other device API gets
// none.
//
// Threads: main thread (the parsers keep no state and may be used anywhere).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bridge/streams/InputStream.h"

class QVariant;

namespace QVLib {
class Container;
class IHttpApi;
}  // namespace QVLib

namespace Bridge {
class QVIObjCUrlLoader;
}

namespace Viewer {

// Reads the reply to one of a device's init requests into the client's
// Container.
class QVInitRequestParserProtocol {
  public:
    // Results of parseInitRequest; any other value is a failure whose text
    // is in the error slot.
    static constexpr int kDone = 0;
    static constexpr int kSendAgain = 1;
    static constexpr int kSendNext = 2;
    static constexpr int kFailed = -1;

    virtual ~QVInitRequestParserProtocol() = default;
    // `index`: the init request's number; `loader`: the finished loader whose
    // body is the reply; `client`: the client Container the reply fills.
    virtual int parseInitRequest(int index, const Bridge::QVIObjCUrlLoader& loader, QVLib::Container* client,
                                 std::string& error) = 0;
};

// A camera's motion reader; no device API has one.
class ICameraMdParser {
  public:
    virtual ~ICameraMdParser() = default;
};

// The recorder API's init replies: 0 the system information, 1 the camera
// list; and the users (2), storage (3) and schedule (5) lists, which the
// recorder API asks for through no init request of its own.
class VelmoraNvrInitParser final : public QVInitRequestParserProtocol {
  public:
    static constexpr const char* kUnexpectedResponse = "unexpected response from the server";

    int parseInitRequest(int index, const Bridge::QVIObjCUrlLoader& loader, QVLib::Container* client,
                         std::string& error) override;

    // Each reader takes the decoded reply (JsonParser's tree); the camera
    // list reader also the reply text. Each returns as parseInitRequest.
    int parseSystemInfo(const QVariant& json, QVLib::Container* client, std::string& error);
    int parseDevices(const QVariant& json, const std::string& text, QVLib::Container* client,
                     std::string& error);
    int parseUsers(const QVariant& json, QVLib::Container* client, std::string& error);
    int parseStorage(const QVariant& json, QVLib::Container* client, std::string& error);
    int parseSchedule(const QVariant& json, QVLib::Container* client, std::string& error);
};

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
    // For the recorder API's single instance (VelmoraNvrApi::getInstance()).
    QVInitRequestFactory();
    // `recorderApi` stands for the recorder API (not owned; may be null when
    // the viewer has none).
    explicit QVInitRequestFactory(const QVLib::IHttpApi* recorderApi) : recorderApi_(recorderApi) {}

    // A new VelmoraNvrInitParser for the recorder API, else none.
    std::unique_ptr<QVInitRequestParserProtocol> initParserForApi(const QVLib::IHttpApi* api) const;
    // No device API has a details reader.
    std::unique_ptr<QVInitRequestParserProtocol> detailsParserForApi(const QVLib::IHttpApi* api) const;
    // A new VelmoraNvrTimeParser for the recorder API, else none.
    std::unique_ptr<Bridge::IQVStreamTimeStampParser> timeParserForApi(const QVLib::IHttpApi* api) const;
    // No device API has a motion reader.
    std::unique_ptr<ICameraMdParser> cameraMdParserForApi(const QVLib::IHttpApi* api) const;

  private:
    const QVLib::IHttpApi* recorderApi_;
};

}  // namespace Viewer
