// The push subscriptions of the recorder's users and the push payloads of
// motion events. Each user keeps at most one device token, in parameter 308
// of its Container in the recorder configuration; subscribing again
// replaces it. A motion event becomes one JSON payload, sent to the token of
// every subscribed user through the push sender.
//
// Threads: the service thread only (REST endpoints and event processing);
// no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Time.h"
#include "recorder/Recorder/Senders/Senders.h"

namespace QVLib::Server {

class APNSServer;

class ManagerAPNS final : public Recorder::IPushNotifier {
  public:
    // The user's device token: a parameter without a text key, so that it
    // never appears in the users endpoint's JSON.
    static constexpr ParamName kDeviceToken = static_cast<ParamName>(308);
    static constexpr const char* kAlertPrefix = "Motion Detected: ";

    // Sends one frame per token and payload (the push sender's send).
    using Sender = std::function<void(const std::string& token, const std::string& payload)>;
    // Saves the whole recorder configuration; 0 on success.
    using Saver = std::function<int()>;

    ManagerAPNS(std::shared_ptr<APNSServer> sender, Saver save);
    // For tests and other senders.
    ManagerAPNS(Sender sender, Saver save);

    // The configuration's Users child (never null).
    void setUsers(AutoContainer users);

    // 0, or -1 when no user has the id (nothing changes then).
    int subscribe(int32_t userId, const std::string& deviceToken);
    int unsubscribe(int32_t userId);

    // IPushNotifier: -1 for anything but a motion event (3000); else the
    // payload goes to every subscribed user and 0 is returned.
    int sendNotification(const AutoContainer& camera, int32_t type, int32_t eventId, Time time) override;

    // The payload of a motion event; empty for any other type.
    static std::string buildPayload(const Container& camera, int32_t type, int32_t eventId, Time time);

  private:
    Container* findUser(int32_t userId) const;

    std::shared_ptr<APNSServer> server_;
    Sender sender_;
    Saver save_;
    AutoContainer users_;
};

}  // namespace QVLib::Server
