#include "api/endpoints/SystemInfoEndpoint.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>

#include <boost/property_tree/ptree.hpp>

#include "QVLib/Container/Forms/JsonLimits.h"
#include "QVLib/Util/InputLog.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "api/HttpRecorderApi.h"
#include "api/endpoints/WholeNumber.h"
#include "recorder/Recorder/Interfaces/IRecorderSystemInfo.h"
#include "recorder/Recorder/Interfaces/SaveResult.h"

namespace QVLib::HttpServer::CRUD {

namespace {

namespace pt = boost::property_tree;

// One port member of the update body. Absent: not given. Present, it must
// hold a whole number from `lowest` to kMaxPort (a JSON number, or a text
// holding one, as the replies write numbers); anything else is refused.
struct PortMember {
    bool valid = true;
    std::optional<int> port;
};

PortMember readPort(const pt::ptree& body, const char* name, int lowest) {
    const auto member = body.get_child_optional(pt::ptree::path_type(name, '\0'));
    if (!member) return {};
    const std::optional<int> value = member->empty() ? parseWholeNumber(member->data()) : std::nullopt;
    if (!value || *value < lowest || *value > SystemInfo::kMaxPort) return {false, std::nullopt};
    return {true, value};
}

bool isJsonObjectText(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '{';
}

}  // namespace

void SystemInfo::read(Request& request, ResponderPtr responder, const std::string& id) {
    if (id == "error") {
        info_->logCameras();
        pt::ptree tree;
        // No error is ever listed: the member is an empty list, which the
        // writer prints as "".
        tree.put_child("errors", pt::ptree());
        responder->sendJsonTree(tree);
        return;
    }
    if (id != "system") {
        responder->sendError(kUnexpectedResource);
        return;
    }
    responder->sendJson(systemJson(info_->getSystemInfo(), request.role));
}

const std::string& SystemInfo::systemJson(const Recorder::CRUD::SystemInfo& info, int role) {
    auto same = [](const Recorder::CRUD::SystemInfo& a, const Recorder::CRUD::SystemInfo& b) {
        return a.friendlyVersion == b.friendlyVersion && a.name == b.name && a.modelName == b.modelName &&
               a.id == b.id && a.cloudId == b.cloudId && a.version == b.version && a.cameras == b.cameras &&
               a.httpPort == b.httpPort && a.httpsPort == b.httpsPort;
    };
    auto it =
        std::find_if(cache_.begin(), cache_.end(), [&](const CachedReply& c) { return c.role == role; });
    if (it != cache_.end() && same(it->info, info)) return it->json;
    pt::ptree tree;
    tree.put("version", info.version);
    tree.put("friendlyVersion", info.friendlyVersion);
    tree.put("name", info.name);
    tree.put("modelName", info.modelName);
    tree.put("id", info.id);
    tree.put("cameras", info.cameras);
    tree.put("httpPort", info.httpPort);
    tree.put("httpsPort", info.httpsPort);
    tree.put("cloudId", info.cloudId);
    tree.put("role", role);
    tree.put("os", os_.os);
    tree.put("friendlyOs", os_.friendlyOs);
    if (!os_.osVersion.empty()) tree.put("osVersion", os_.osVersion);
    if (it == cache_.end()) {
        if (cache_.size() >= kMaxCachedRoles) cache_.clear();
        it = cache_.insert(cache_.end(), CachedReply{});
    }
    it->info = info;
    it->role = role;
    it->json = writeJsonTree(tree);
    return it->json;
}

void SystemInfo::update(Request& request, ResponderPtr responder, const std::string& id) {
    if (id == "cloud") {
        info_->refreshCloud();
        responder->sendSuccess(kUpdatePending);
        return;
    }
    if (id != "system") {
        responder->sendError(kExpectedSystem);
        return;
    }
    updatePorts(request, responder);
}

void SystemInfo::updatePorts(Request& request, const ResponderPtr& responder) {
    pt::ptree body;
    if (!isJsonObjectText(request.body)) {
        logInputError(__FILE__, __LINE__, "system update is not a JSON object", jsonForLog(request.body));
        responder->sendError(HttpRecorderApi::kIncorrectRequest);
        return;
    }
    // A text that does not parse throws to the API front's catch, which
    // answers "incorrect request".
    parseJsonBounded(request.body, body);
    // Either port refused leaves both as they are.
    const PortMember http = readPort(body, "httpPort", 1);
    if (!http.valid) {
        logInputError(__FILE__, __LINE__, kInvalidHttpPort, jsonForLog(request.body));
        responder->sendError(kInvalidHttpPort);
        return;
    }
    const PortMember https = readPort(body, "httpsPort", 0);
    if (!https.valid) {
        logInputError(__FILE__, __LINE__, kInvalidHttpsPort, jsonForLog(request.body));
        responder->sendError(kInvalidHttpsPort);
        return;
    }
    const int rc = info_->setPorts(http.port, https.port);
    if (rc != 0) {
        logError(__FILE__, __LINE__, kNotUpdated, rc);
        responder->sendError(failureText(rc));
        return;
    }
    responder->sendSuccess(kSystemUpdated);
}

std::string SystemInfo::failureText(int result) {
    return result == ::QVLib::Recorder::CRUD::kNotSaved ? kNotSaved : kNotUpdated;
}

}  // namespace QVLib::HttpServer::CRUD
