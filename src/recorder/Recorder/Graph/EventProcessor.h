// Sends a camera's motion notifications: a push through the push notifier
// and an e-mail with the event's picture through the mail sender, each when
// its own schedule covers the event's hour and its cool-down has passed.
//
// Threads: the recorder service thread; the mail is sent on the mail thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Time.h"
#include "recorder/Recorder/OutputStreams/ScheduleTester.h"
#include "recorder/Recorder/Senders/Senders.h"

namespace QVLib::Recorder {

class EventProcessor final : public IMailResultCallback, public std::enable_shared_from_this<EventProcessor> {
  public:
    struct Settings {
        // The recorder's mail account (parameters 3, 9, 11, 12 and 310);
        // none: no e-mail.
        AutoContainer mailAccount;
        std::shared_ptr<ScheduleTester> emailSchedule;  // camera parameter 90
        std::shared_ptr<ScheduleTester> pushSchedule;   // camera parameter 92
        uint64_t emailCooldownTicks = 0;                // parameter 98 seconds x 10^7
        uint64_t pushCooldownTicks = 0;                 // parameter 97 seconds x 10^7
        // The application's display name, named in the e-mail's body.
        std::string appFriendlyName;
    };

    // Null, with a logged error, without the two schedules. Without a mail
    // account or mail sender no e-mail goes; without a push notifier no push.
    static std::shared_ptr<EventProcessor> create(std::shared_ptr<IPushNotifier> push,
                                                  std::shared_ptr<IMailSender> mail, Settings settings);

    // Every stored event of the camera; only the opening of motion (3000)
    // notifies.
    void onEvent(int32_t type, int32_t eventId, Time t, const AutoContainer& camera,
                 const AutoVideoSample& picture);

    // The mail's result is not used.
    void mailResult(int) override {}

    // The e-mail of a motion event at t.
    static std::string mailSubject(const std::string& cameraName);
    static std::string mailBody(const std::string& appName, const std::string& cameraName, Time t);

    EventProcessor(std::shared_ptr<IPushNotifier> push, std::shared_ptr<IMailSender> mail, Settings settings);

  private:
    std::shared_ptr<IPushNotifier> push_;
    std::shared_ptr<IMailSender> mail_;
    Settings settings_;
    uint64_t lastEmail_ = 0;
    uint64_t lastPush_ = 0;
};

}  // namespace QVLib::Recorder
