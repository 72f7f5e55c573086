#include "recorder/Recorder/Graph/EventProcessor.h"

#include "QVLib/Container/ParamName.h"
#include "QVLib/Event/EventRecord.h"
#include "QVLib/Util/Log.h"

namespace QVLib::Recorder {

std::shared_ptr<EventProcessor> EventProcessor::create(std::shared_ptr<IPushNotifier> push,
                                                       std::shared_ptr<IMailSender> mail, Settings settings) {
    if (!settings.emailSchedule || !settings.pushSchedule) {
        logError(__FILE__, __LINE__, "event processor without notification schedules", "");
        return nullptr;
    }
    return std::make_shared<EventProcessor>(std::move(push), std::move(mail), std::move(settings));
}

EventProcessor::EventProcessor(std::shared_ptr<IPushNotifier> push, std::shared_ptr<IMailSender> mail,
                               Settings settings)
    : push_(std::move(push)), mail_(std::move(mail)), settings_(std::move(settings)) {}

std::string EventProcessor::mailSubject(const std::string& cameraName) {
    return "Motion Detected: " + cameraName;
}

std::string EventProcessor::mailBody(const std::string& appName, const std::string& cameraName, Time t) {
    return "Hello,\r\n\r\n" + appName + " has detected motion on camera: " + cameraName +
           ".\r\nTime: " + t.toLocalString() + "\r\n";
}

void EventProcessor::onEvent(int32_t type, int32_t eventId, Time t, const AutoContainer& camera,
                             const AutoVideoSample& picture) {
    if (type != kEventMotion || !camera) return;
    const uint64_t ticks = t.getTicks();

    if (push_ && settings_.pushSchedule->isIn(t) && ticks > lastPush_ + settings_.pushCooldownTicks) {
        lastPush_ = ticks;
        push_->sendNotification(camera, kEventMotion, eventId, t);
    }

    if (mail_ && settings_.mailAccount && settings_.emailSchedule->isIn(t) &&
        ticks >= lastEmail_ + settings_.emailCooldownTicks) {
        lastEmail_ = ticks;
        const std::string name = camera->getParam(ParamName::Name, Inherit::No);
        const Container& account = *settings_.mailAccount.get();
        Network::MailMessage message;
        message.server = account.getParam(ParamName::Address, Inherit::No);
        message.port = account.getParamInt(ParamName::Port, Inherit::No);
        message.userName = account.getParam(ParamName::UserName, Inherit::No);
        message.password = account.getParam(ParamName::Password, Inherit::No);
        message.recipient = account.getParam(ParamName::Recipient, Inherit::No);
        message.subject = mailSubject(name);
        message.body = mailBody(settings_.appFriendlyName, name, t);
        message.attachment = picture;
        message.callback = weak_from_this();
        mail_->addMail(std::move(message));
    }
}

}  // namespace QVLib::Recorder
