#include "api/endpoints/NotificationEndpoints.h"

#include <boost/lexical_cast.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <sstream>

#include "QVLib/Container/Forms/ContainerJson.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Services/AppInfo.h"
#include "QVLib/Util/InputLog.h"
#include "api/endpoints/BodyRules.h"
#include "notify/cloud/Uploader.h"
#include "notify/ftp/FtpUploadThread.h"
#include "notify/push/ManagerAPNS.h"
#include "recorder/Recorder/Interfaces/IRecorderCloud.h"
#include "recorder/Recorder/Interfaces/IRecorderCloudLink.h"
#include "recorder/Recorder/Interfaces/IRecorderFtpAccounts.h"
#include "recorder/Recorder/Interfaces/IRecorderMailAccounts.h"

namespace QVLib::HttpServer::CRUD {

using BodyRules::Kind;

namespace {

// The kind each taken member must have; a header value with a line break is
// refused here already (Kind::Text takes no control characters).
Kind kindOf(ParamName param) {
    return param == ParamName::Port ? Kind::Number : Kind::Text;
}

std::optional<std::string> checkMembers(const std::string& body, const std::vector<ParamName>& params) {
    // checkBody takes a fixed list; the lists here are short, so each member
    // is checked on its own.
    for (const ParamName param : params) {
        const std::string key = getParamKey(param);
        if (auto refusal = BodyRules::checkBody(body, {{key.c_str(), kindOf(param)}})) return refusal;
    }
    return std::nullopt;
}

}  // namespace

AccountEndpoint::AccountEndpoint(Access access, std::vector<ParamName> shown, std::vector<ParamName> taken)
    : access_(std::move(access)), shown_(std::move(shown)), taken_(std::move(taken)) {}

void AccountEndpoint::read(Request&, ResponderPtr responder, const std::string& id) {
    // A path id that does not convert throws; the front answers it.
    const int accountId = boost::lexical_cast<int>(id);
    AutoContainer account = access_.get(accountId);
    if (!account) {
        responder->sendError(kUnknownAccount);
        return;
    }
    responder->sendJson(ContainerJson::toJson(account.get(), false, shown_, {}));
}

void AccountEndpoint::update(Request& request, ResponderPtr responder, const std::string& id) {
    const int accountId = boost::lexical_cast<int>(id);
    if (auto refusal = checkMembers(request.body, taken_)) {
        logInputError(__FILE__, __LINE__, "account: request refused", *refusal);
        responder->sendError(*refusal == BodyRules::kNotJson ? std::string(kBadFormat) : *refusal);
        return;
    }
    AutoContainer account = ContainerJson::fromJson(request.body, taken_, false);
    if (!account) {
        responder->sendError(kBadFormat);
        return;
    }
    account->setParamInt(ParamName::Id, accountId);
    if (access_.update(account.get()) != 0) {
        responder->sendError(kUpdateFailed);
        return;
    }
    responder->sendSuccess(kUpdated);
}

MailAccount::MailAccount(Recorder::CRUD::IRecorderMailAccounts* recorder)
    : AccountEndpoint({[recorder](int id) { return recorder->getMailAccount(id); },
                       [recorder](Container* account) { return recorder->updateMailAccount(account); }},
                      {ParamName::Id, ParamName::Name, ParamName::Address, ParamName::Port,
                       ParamName::UserName, ParamName::Recipient},
                      {ParamName::Name, ParamName::UserName, ParamName::Password, ParamName::Address,
                       ParamName::Port, ParamName::Recipient}) {}

FtpAccount::FtpAccount(Recorder::CRUD::IRecorderFtpAccounts* recorder)
    : AccountEndpoint({[recorder](int id) { return recorder->getFtpAccount(id); },
                       [recorder](Container* account) { return recorder->updateFtpAccount(account); }},
                      {ParamName::Id, ParamName::Name, ParamName::Address, ParamName::Port,
                       ParamName::UserName, ParamName::F},
                      {ParamName::Name, ParamName::UserName, ParamName::Password, ParamName::Address,
                       ParamName::Port, ParamName::F}) {}

MailTestCRUD::MailTestCRUD(Network::MailSendingThread* mail, StoredAccount storedAccount)
    : mail_(mail), storedAccount_(std::move(storedAccount)), callback_(std::make_shared<MailCallback>()) {}

std::string MailTestCRUD::subject(const std::string& appFriendlyName) {
    return "Hello from " + appFriendlyName;
}

std::string MailTestCRUD::body(const std::string& appFriendlyName) {
    return "Hello,\r\n\r\nThis is a test message from " + appFriendlyName + ".\r\n\r\n";
}

void MailTestCRUD::create(Request& request, ResponderPtr responder) {
    static const std::vector<ParamName> kTaken = {
        ParamName::Name,     ParamName::Address,  ParamName::Port,     ParamName::Protocol,
        ParamName::UserName, ParamName::Password, ParamName::Recipient};
    if (auto refusal = checkMembers(request.body, kTaken)) {
        logInputError(__FILE__, __LINE__, "mail test: request refused", *refusal);
        responder->sendError(*refusal == BodyRules::kNotJson ? std::string(kBadParameters) : *refusal);
        return;
    }
    AutoContainer settings = ContainerJson::fromJson(request.body, kTaken, false);
    if (!settings) {
        responder->sendError(kBadParameters);
        return;
    }
    const std::string appName = AppInfo::getFriendlyName();
    Network::MailSendingThread::Item item;
    item.message.server = settings->getParam(ParamName::Address, false);
    item.message.port = settings->getParamInt(ParamName::Port, false);
    item.message.userName = settings->getParam(ParamName::UserName, false);
    item.message.password = settings->getParam(ParamName::Password, false);
    if (!settings->hasParam(ParamName::Password, false) && storedAccount_) {
        // The form shows no stored password; the account it was given for
        // lends it.
        const AutoContainer stored = storedAccount_();
        if (stored && stored->getParam(ParamName::Address, false) == item.message.server &&
            stored->getParamInt(ParamName::Port, false) == item.message.port &&
            stored->getParam(ParamName::UserName, false) == item.message.userName)
            item.message.password = stored->getParam(ParamName::Password, false);
    }
    item.message.recipient = settings->getParam(ParamName::Recipient, false);
    item.message.subject = subject(appName);
    item.message.body = body(appName);
    item.message.attachment = VideoSample::createBuiltinJpeg80x60();
    item.security = mail_->defaultSecurity();
    item.callback = callback_;
    item.tag = reinterpret_cast<uintptr_t>(responder.get());
    callback_->pending.push_back(responder);
    // The reply waits for the mail thread's result; the connection stays.
    mail_->addMail(item);
}

void MailTestCRUD::MailCallback::onMailResult(const Network::MailSendingThread::Item& item) {
    const auto it = std::find_if(pending.begin(), pending.end(), [&](const ResponderPtr& responder) {
        return reinterpret_cast<uintptr_t>(responder.get()) == item.tag;
    });
    if (it == pending.end()) return;
    const ResponderPtr responder = *it;
    pending.erase(it);
    if (item.result != 0)
        responder->sendError(kNotSentPrefix + item.errorText);
    else
        responder->sendSuccess(kSent);
}

FtpHistory::FtpHistory(const Network::FtpUploadThread* ftp) : ftp_(ftp) {}

void FtpHistory::read(Request&, ResponderPtr responder, const std::string& id) {
    if (boost::lexical_cast<int>(id) != 1) {
        responder->sendError(kUnknownAccount);
        return;
    }
    const auto history = ftp_ ? ftp_->getHistory() : std::vector<Network::FtpUploadThread::HistoryEntry>{};
    std::vector<UploadHistoryEntry> entries;
    for (const auto& entry : history)
        entries.push_back({entry.record.start, entry.record.end, entry.record.cameraId, entry.record.id,
                           entry.status, entry.message, entry.durationSeconds, entry.record.bytes});
    responder->sendJson(uploadHistoryJson(entries));
}

std::string uploadHistoryJson(const std::vector<UploadHistoryEntry>& entries) {
    std::string text = "[";
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        boost::property_tree::ptree tree;
        tree.put("startTime", entry.start.to3339Z());
        tree.put("endTime", entry.end.to3339Z());
        tree.put("camera", entry.cameraId);
        tree.put("id", entry.id);
        if (entry.status < 0) {
            tree.put("error", entry.status);
            tree.put("errorMessage", entry.message);
        } else if (entry.status > 0) {
            tree.put("error", entry.status);
        } else {
            tree.put("uploadDuration", entry.durationSeconds);
        }
        if (entry.bytes != 0) tree.put("bytes", entry.bytes);
        std::ostringstream object;
        boost::property_tree::write_json(object, tree, true);
        if (i != 0) text += ",";
        text += object.str();
    }
    text += "]";
    return text;
}

SubscribeAPNS::SubscribeAPNS(std::shared_ptr<Server::ManagerAPNS> manager) : manager_(std::move(manager)) {}

void SubscribeAPNS::update(Request& request, ResponderPtr responder, const std::string& id) {
    // Only a request that the front let in with a user or the local access
    // token has a user id; none subscribes nobody.
    if (request.userId == Request::kNoUser || !manager_ || manager_->subscribe(request.userId, id) != 0) {
        responder->sendError(kNotUpdated);
        return;
    }
    responder->sendSuccess(kUpdated);
}

void SubscribeAPNS::remove(Request& request, ResponderPtr responder, const std::string&) {
    if (request.userId == Request::kNoUser || !manager_ || manager_->unsubscribe(request.userId) != 0) {
        responder->sendError(kNotUpdated);
        return;
    }
    responder->sendSuccess(kUpdated);
}

CloudCRUD::CloudCRUD(Recorder::CRUD::IRecorderCloud* recorder) : recorder_(recorder) {}

void CloudCRUD::read(Request&, ResponderPtr responder, const std::string& id) {
    if (boost::lexical_cast<int>(id) != 1) {
        responder->sendError(kUnknownAccount);
        return;
    }
    AutoContainer state = Container::create();
    state->setParamInt(ParamName::Available, recorder_->isCloudConnected() ? 1 : 0);
    responder->sendJson(ContainerJson::toJson(state.get(), false, {ParamName::Available}, {}));
}

void CloudCRUD::update(Request& request, ResponderPtr responder, const std::string& id) {
    if (boost::lexical_cast<int>(id) != 1) {
        responder->sendError(kUnknownAccount);
        return;
    }
    static const std::vector<ParamName> kTaken = {ParamName::Token, ParamName::R};
    if (auto refusal = checkMembers(request.body, kTaken)) {
        // The refusal names the member, never its value.
        logInputError(__FILE__, __LINE__, "cloud token: request refused", *refusal);
        responder->sendError(*refusal == BodyRules::kNotJson ? std::string(kBadToken) : *refusal);
        return;
    }
    AutoContainer body = ContainerJson::fromJson(request.body, kTaken, false);
    if (!body) {
        responder->sendError(kBadToken);
        return;
    }
    if (recorder_->setCloudToken(body->getParam(ParamName::Token, false),
                                 body->getParam(ParamName::R, false)) != 0) {
        responder->sendError(kNotStored);
        return;
    }
    responder->sendSuccess(kUpdated);
}

void CloudCRUD::remove(Request&, ResponderPtr responder, const std::string& id) {
    if (boost::lexical_cast<int>(id) != 1) {
        responder->sendError(kUnknownAccount);
        return;
    }
    recorder_->removeCloudToken();
    responder->sendSuccess(kRemoved);
}

CloudLink::CloudLink(Recorder::CRUD::IRecorderCloudLink* recorder) : recorder_(recorder) {}

void CloudLink::read(Request&, ResponderPtr responder, const std::string& id) {
    if (boost::lexical_cast<int>(id) != 2) {
        responder->sendError(kUnknownResource);
        return;
    }
    std::string link;
    int secondsLeft = 0;
    const int result = recorder_->getCloudLink(link, secondsLeft);
    if (result < 0) {
        responder->sendError(kNoLink);
        return;
    }
    std::map<std::string, std::string> extra;
    if (!link.empty()) extra["client"] = link;
    extra["linking"] = result > 0 ? "1" : "0";
    if (secondsLeft != 0) extra["secondsLeft"] = std::to_string(secondsLeft);
    responder->sendSuccess("", extra);
}

void CloudLink::update(Request& request, ResponderPtr responder, const std::string& id) {
    if (boost::lexical_cast<int>(id) != 2) {
        responder->sendError(kUnknownResource);
        return;
    }
    // A missing or unconvertible value throws; the front answers it.
    if (request.getQueryValue<int>("start") != 1) {
        responder->sendError(kUnexpectedRequest);
        return;
    }
    recorder_->openLinkWindow();
    responder->sendSuccess(kEnabled);
}

void CloudLink::remove(Request&, ResponderPtr responder, const std::string& id) {
    if (boost::lexical_cast<int>(id) != 2) {
        responder->sendError(kUnknownResource);
        return;
    }
    recorder_->closeLinkWindow();
    responder->sendSuccess(kRemoved);
}

CloudUploadHistory::CloudUploadHistory(const Network::Cloud::Storage::Google::Uploader* uploader)
    : uploader_(uploader) {}

void CloudUploadHistory::read(Request&, ResponderPtr responder, const std::string& id) {
    if (boost::lexical_cast<int>(id) != 1) {
        responder->sendError(kUnknownAccount);
        return;
    }
    std::vector<UploadHistoryEntry> entries;
    if (uploader_) {
        for (const auto& entry : uploader_->getHistory())
            entries.push_back({entry.record.start, entry.record.end, entry.record.cameraId, entry.record.id,
                               entry.status, entry.message, entry.durationSeconds, entry.record.bytes});
    }
    responder->sendJson(uploadHistoryJson(entries));
}

}  // namespace QVLib::HttpServer::CRUD
