#include "api/endpoints/AutodetectCamerasCRUD.h"

#include <exception>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Network/Discovery/ICameraDiscovery.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"
#include "api/HttpRecorderApi.h"
#include "recorder/Recorder/Interfaces/IAutodetectCameras.h"

namespace QVLib::HttpServer::CRUD {

namespace {

constexpr int kDefaultPort = 80;

// Devices of this system's own family are not offered as cameras.
bool isOwnFamily(const std::string& name) {
    for (const char* prefix : {"Velmora", "Brevanto", "Sorimel"})
        if (name.starts_with(prefix)) return true;
    return false;
}

std::string key(ParamName id) {
    return getParamKey(id);
}

std::string cameraObject(const DiscoveredCamera& camera) {
    boost::property_tree::ptree tree;
    if (camera.api != nullptr) {
        tree.put(key(ParamName::DeviceType), camera.api->getTypeName());
        tree.put("DeviceTypeFriendlyName", camera.api->getFriendlyName());
    } else if (!camera.brand.empty()) {
        tree.put("Brand", camera.brand);
    }
    boost::property_tree::ptree values;
    values.put(key(ParamName::Name), camera.name);
    tree.add_child("values", values);
    boost::property_tree::ptree addresses;
    for (const std::string& address : camera.addresses) {
        std::string scheme, host, path;
        int port = kDefaultPort;
        if (parseUrl(address, scheme, host, path, port, kDefaultPort) != 0) continue;
        boost::property_tree::ptree entry;
        if (!host.empty()) entry.put(key(ParamName::Address), host);
        entry.put(key(ParamName::Protocol), scheme.empty() ? std::string("http") : scheme);
        if (port != 0) entry.put(key(ParamName::Port), std::to_string(port));
        entry.put("friendlyAddress", address);
        addresses.push_back({"", entry});
    }
    tree.add_child(key(ParamName::Address), addresses);
    std::ostringstream out;
    boost::property_tree::write_json(out, tree, true);
    return out.str();
}

}  // namespace

std::string writeAutodetectedCameras(const std::vector<DiscoveredCamera>& cameras) {
    std::vector<std::string> known;
    std::vector<std::string> unknown;
    for (const DiscoveredCamera& camera : cameras) {
        std::string text;
        try {
            text = cameraObject(camera);
        } catch (const std::exception& e) {
            logError(__FILE__, __LINE__, e, "");
            continue;
        }
        if (text.empty()) continue;
        if (camera.api != nullptr) {
            known.push_back(std::move(text));
        } else if (!isOwnFamily(camera.name)) {
            unknown.push_back(std::move(text));
        }
    }
    auto join = [](const std::vector<std::string>& items) {
        std::string out;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) out += ",";
            out += items[i];
        }
        return out;
    };
    std::string answer = "{\n\"cameras\":[" + join(known) + "]";
    if (!unknown.empty()) answer += ",\n\"unknown\":[" + join(unknown) + "]";
    answer += "\n}";
    return answer;
}

AutodetectCameras::AutodetectCameras(Recorder::CRUD::IAutodetectCameras* discovery,
                                     boost::asio::io_context& io, std::chrono::milliseconds wait)
    : discovery_(discovery), io_(io), wait_(wait) {}

AutodetectCameras::~AutodetectCameras() {
    discoveryTimer_.cancel();
}

void AutodetectCameras::list(Request& request, ResponderPtr responder) {
    // Discovery probes the whole local network and lists every device on
    // it, cameras the user may not see included: for full rights only.
    if (request.role != 0) {
        responder->sendAccessDenied(request, HttpRecorderApi::kRealm);
        return;
    }
    discovery_->startAutodetect();
    pendingResponders_.push_back(std::move(responder));
    if (waiting_) return;
    waiting_ = true;
    std::weak_ptr<int> alive = alive_;
    discoveryTimer_.arm(io_, wait_, [this, alive](bool expired) {
        if (!expired || alive.expired()) return;
        onTimer();
    });
}

void AutodetectCameras::onTimer() {
    waiting_ = false;
    std::vector<DiscoveredCamera> cameras;
    discovery_->getAutodetectedCameras(cameras);
    const std::string answer = writeAutodetectedCameras(cameras);
    std::vector<ResponderPtr> responders = std::move(pendingResponders_);
    pendingResponders_.clear();
    for (const ResponderPtr& responder : responders) responder->sendJson(answer);
}

}  // namespace QVLib::HttpServer::CRUD
