// The contract of the viewer's discovery components and their listener, and
// the device record they report: Bonjour, WS-Discovery and UPnP discovery
// share it, and the list of discovered devices merges their reports.
//
// Threads: main thread only; delegates are called synchronously from the
// components' socket and loader callbacks.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace QVLib {
class IHttpApi;
}

namespace Ui {

// One discovered device; immutable after creation.
class QVWsDevice {
  public:
    // `api` is not owned (null when no driver matched); `tag` comes from the
    // owner's QVDeviceTags.
    QVWsDevice(QString name, QStringList addresses, bool isPtz, QVLib::IHttpApi* api, int tag)
        : name_(std::move(name)), addresses_(std::move(addresses)), isPtz_(isPtz), api_(api), tag_(tag) {}

    const QString& name() const { return name_; }
    // Base addresses, each "http://a.b.c.d:port".
    const QStringList& addresses() const { return addresses_; }
    bool isPtz() const { return isPtz_; }
    QVLib::IHttpApi* api() const { return api_; }
    int tag() const { return tag_; }

    // The name after its first "-", trimmed, when it has one; else the name.
    QString unprefixedName() const {
        const qsizetype dash = name_.indexOf(QLatin1Char('-'));
        return dash < 0 ? name_ : name_.mid(dash + 1).trimmed();
    }

    // Display form of an address: everything up to and including the first
    // "://" dropped, cut at the first "/", a final ":80" dropped.
    static QString friendlyAddress(const QString& address) {
        QString text = address;
        const qsizetype scheme = text.indexOf(QLatin1String("://"));
        if (scheme >= 0) text = text.mid(scheme + 3);
        const qsizetype slash = text.indexOf(QLatin1Char('/'));
        if (slash >= 0) text.truncate(slash);
        if (text.endsWith(QLatin1String(":80"))) text.chop(3);
        return text;
    }

  private:
    QString name_;
    QStringList addresses_;
    bool isPtz_ = false;
    QVLib::IHttpApi* api_ = nullptr;
    int tag_ = 0;
};

using QVWsDevicePtr = std::shared_ptr<const QVWsDevice>;

// The sequence numbers of devices: 1 for the first device made, one more for
// each further device. One per list of discovered devices, handed to every
// component that makes devices for it.
class QVDeviceTags {
  public:
    int next() { return ++last_; }

  private:
    int last_ = 0;
};

class QVDiscoveryProtocol;

// Listener of a discovery component.
class QVDiscoveryDelegate {
  public:
    virtual ~QVDiscoveryDelegate() = default;
    // A device was found; `replaced` is the device it takes the place of, or
    // null.
    virtual void onDeviceFound(QVDiscoveryProtocol* discovery, const QVWsDevicePtr& device,
                               const QVWsDevicePtr& replaced) = 0;
    virtual void onDeviceLost(QVDiscoveryProtocol* discovery, const QVWsDevicePtr& device) = 0;
};

// What every discovery component offers.
class QVDiscoveryProtocol {
  public:
    virtual ~QVDiscoveryProtocol() = default;
    // Starts browsing or probing: 0, or a negative code of the component.
    virtual int startDiscovery() = 0;
    // Stops it; the devices found stay listed. 0.
    virtual int stopDiscovery() = 0;
    // The listener, held strongly.
    virtual void setDelegate(std::shared_ptr<QVDiscoveryDelegate> delegate) = 0;
    // The devices currently known.
    virtual std::vector<QVWsDevicePtr> devices() const = 0;
};

}  // namespace Ui
