// How the viewer would reach one recorder known by its GUID: the HTTP
// addresses it may answer at, the one in use, and the user name and
// password to log in with. It saves itself to and loads itself from a
// dictionary, as the viewer's persistent objects do, so that it can be kept
// in the viewer's settings. Nothing in the viewer makes one yet.
//
// Dictionary: "guid" always; "user" and "password" when not empty;
// "addresses" (a list of texts) and "active" when set. Whoever keeps the
// dictionary keeps the password with it, so it belongs only where the
// viewer's saved passwords go.
//
// Threads: main thread only.
#pragma once

#include <optional>
#include <string>

#include <QString>
#include <QStringList>
#include <QVariant>

namespace Viewer {

class QVClientConnector {
  public:
    static constexpr int kGuidLength = 32;

    // Throws std::invalid_argument("invalid guid") when `guid` is not 32
    // characters long.
    explicit QVClientConnector(std::string guid);

    const std::optional<QStringList>& httpAddresses() const { return httpAddresses_; }
    void setHttpAddresses(std::optional<QStringList> addresses) { httpAddresses_ = std::move(addresses); }
    const std::optional<QString>& activeHttpAddress() const { return activeHttpAddress_; }
    void setActiveHttpAddress(std::optional<QString> address) { activeHttpAddress_ = std::move(address); }
    const std::string& guid() const { return guid_; }
    std::string username() const { return username_; }
    void setUsername(const std::string& username) { username_ = username; }
    std::string password() const { return password_; }
    void setPassword(const std::string& password) { password_ = password; }

    QVariantMap saveToDict() const;
    // The addresses and the active address become the dictionary's (unset
    // when absent); "guid", "user" and "password" replace the stored texts
    // only when present. A loaded GUID is not checked.
    void loadFromDict(const QVariantMap& dict);

  private:
    std::optional<QStringList> httpAddresses_;
    std::optional<QString> activeHttpAddress_;
    std::string guid_;
    std::string username_;
    std::string password_;
};

}  // namespace Viewer
