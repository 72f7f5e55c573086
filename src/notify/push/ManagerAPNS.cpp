#include "notify/push/ManagerAPNS.h"

#include <cassert>

#include "QVLib/Container/TemplateExpansion.h"
#include "QVLib/Event/EventRecord.h"
#include "QVLib/Util/Log.h"
#include "notify/push/APNSServer.h"

namespace QVLib::Server {

namespace {

// Names and UUIDs come from the configuration and may hold quotes,
// backslashes or control characters.
std::string jsonEscaped(const std::string& text) {
    std::string out;
    appendJsonStringContent(out, text);
    return out;
}

}  // namespace

ManagerAPNS::ManagerAPNS(std::shared_ptr<APNSServer> sender, Saver save)
    : server_(std::move(sender)), save_(std::move(save)) {
    APNSServer* server = server_.get();
    sender_ = [server](const std::string& token, const std::string& payload) {
        if (server) server->send(token, payload);
    };
}

ManagerAPNS::ManagerAPNS(Sender sender, Saver save) : sender_(std::move(sender)), save_(std::move(save)) {}

void ManagerAPNS::setUsers(AutoContainer users) {
    assert(users && "users");
    users_ = std::move(users);
}

Container* ManagerAPNS::findUser(int32_t userId) const {
    if (!users_) return nullptr;
    const std::string id = std::to_string(userId);
    for (Container* user : users_->getChildren()) {
        if (user != nullptr && user->getParam(ParamName::Id, true) == id) return user;
    }
    return nullptr;
}

int ManagerAPNS::subscribe(int32_t userId, const std::string& deviceToken) {
    Container* user = findUser(userId);
    if (user == nullptr) return -1;
    user->setParam(kDeviceToken, deviceToken);
    if (save_) save_();
    return 0;
}

int ManagerAPNS::unsubscribe(int32_t userId) {
    Container* user = findUser(userId);
    if (user == nullptr) return -1;
    user->removeParam(kDeviceToken);
    if (save_) save_();
    return 0;
}

std::string ManagerAPNS::buildPayload(const Container& camera, int32_t type, int32_t eventId, Time time) {
    if (type != kEventMotion) return {};
    try {
        return "{\"aps\":{\"alert\":\"" + std::string(kAlertPrefix) +
               jsonEscaped(camera.getParam(ParamName::Name, true)) +
               "\",\"badge\":1,\"sound\":\"default\"},\"gu\":\"" +
               jsonEscaped(camera.getParam(ParamName::UUID, false)) + "\",\"ty\":" + std::to_string(type) +
               ",\"id\":" + std::to_string(eventId) + ",\"ti\":\"" + time.to3339Z() + "\"}";
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, std::string("push payload: ") + e.what(),
                 camera.getParam(ParamName::Name, true));
        return {};
    }
}

int ManagerAPNS::sendNotification(const AutoContainer& camera, int32_t type, int32_t eventId, Time time) {
    if (!camera) return -1;
    const std::string payload = buildPayload(*camera, type, eventId, time);
    if (payload.empty()) return -1;
    if (!users_) return 0;
    for (Container* user : users_->getChildren()) {
        if (user != nullptr && user->hasParam(kDeviceToken, true))
            sender_(user->getParam(kDeviceToken, true), payload);
    }
    return 0;
}

}  // namespace QVLib::Server
