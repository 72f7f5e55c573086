// What the parts of the device client (its login, its pictures and PTZ, its
// events, and the recorders of servers that list them) ask of the client
// that owns them, and the reply helpers they share.
//
// The parts live exactly as long as their client. A delayed call holds
// lifetime() and runs only while it locks, which also keeps the client (and
// with it the part) alive over the call.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QVariant>

#include "QVLib/Container/Container.h"
#include "bridge/loaders/UrlLoader.h"

namespace QVLib {
class IHttpApi;
}

namespace Viewer {

struct ClientContext;
class QVIClient;
class QVIClientManager;

class DeviceClientHost {
  public:
    // What a loader carries for its reply: the Container the reply belongs
    // to, and a text (a picture's retry marker, a recorder's Id).
    struct LoaderData {
        QVLib::AutoContainer container;
        std::string text;
    };

    virtual ~DeviceClientHost() = default;

    // The client Container; null once it went.
    virtual QVLib::Container* container() const = 0;
    // The client Container's device API; null without one.
    virtual QVLib::IHttpApi* api() const = 0;
    // The client as its manager knows it, and the manager (none once gone).
    virtual QVIClient& client() = 0;
    virtual std::shared_ptr<QVIClientManager> manager() const = 0;
    virtual const ClientContext& context() const = 0;
    // Expires with the client.
    virtual std::weak_ptr<void> lifetime() = 0;

    // Sends request `requestId` of the device API under `key`, filled from
    // `source`; `userData` is the Container of the reply (`source` when
    // none). 0 sent; -2 no such request; -3 no loader.
    virtual int send(int requestId, int key, QVLib::Container* source, QVLib::Container* userData = nullptr,
                     const std::string& text = {}, int limitBytes = 0) = 0;
    // Sends init request n when the device API has it.
    virtual void requestInit(int index) = 0;
    // Starts listening for the device's events.
    virtual void listenForEvents() = 0;
    // "Name (ModelName brand | model)"; null without a client Container.
    virtual QString reportName() const = 0;
    // A log or alert text with the passwords and tokens it may carry masked.
    virtual QString redacted(const std::string& text) const = 0;

    // The data a loader of the client carries (see send()).
    static const LoaderData* loaderData(const Bridge::QVIObjCUrlLoader& loader);
};

// Reading the replies of the device client's loaders.
namespace DeviceReplies {

// The context of the device client's texts for translation.
constexpr const char* kTextContext = "QVClient";

inline QString q(const std::string& text) {
    return QString::fromStdString(text);
}

QByteArray bytes(const Bridge::QVIObjCUrlLoader& loader);
// The reply body as text: bytes as Latin-1 when they are not UTF-8, so that
// nothing a device sent is dropped from the log.
QString bodyText(const std::vector<uint8_t>& data);
// A reply's JSON tree, or none with the reason in `why`.
std::optional<QVariant> parseJson(const Bridge::QVIObjCUrlLoader& loader, QString& why);
bool isList(const QVariant& value);
// A reply as log or alert text, with the passwords and tokens it may carry
// masked (before it is cut, so no secret is cut in half), and cut to an
// excerpt.
QString masked(const Bridge::QVIObjCUrlLoader& loader, const QVLib::Container* client);

}  // namespace DeviceReplies

}  // namespace Viewer
