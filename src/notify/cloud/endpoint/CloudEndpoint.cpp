#include "notify/cloud/endpoint/CloudEndpoint.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/format.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sstream>

#include "QVLib/Container/Container.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Http/HttpRequest.h"
#include "QVLib/Util/CircularBuffer.h"
#include "QVLib/Util/Log.h"

namespace QVLib::Network::ICE {

using boost::property_tree::ptree;

struct CloudEndpoint::PollTimer {
    explicit PollTimer(boost::asio::io_context& io) : timer(io) {}
    boost::asio::steady_timer timer;
};

namespace {

// Answers longer than this are not read.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;

std::vector<std::string> interfaceAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) out.emplace_back(text);
    }
    ::freeifaddrs(list);
    return out;
}

std::string endpointText(const std::string& address, int port) {
    return (boost::format("%1%:%2%") % address % port).str();
}

ptree readAnswer(const std::string& text) {
    std::istringstream in(cutToJsonObject(text));
    ptree tree;
    boost::property_tree::read_json(in, tree);
    return tree;
}

std::vector<CloudEndpoint::ClientRecord> readClients(const ptree& list) {
    std::vector<CloudEndpoint::ClientRecord> out;
    for (const auto& [key, element] : list)
        out.push_back({element.get<std::string>("id"), element.get<std::string>("sdp", "")});
    return out;
}

const char* slotName(int slot) {
    static const char* const kNames[] = {"updateRecorder", "serverSDP",     "clients", "pairing code",
                                         "go/auth",        "storage token", "other"};
    return kNames[slot];
}

}  // namespace

CloudEndpoint::CloudEndpoint(Options options, const Container* cameras, std::string recorderGuid,
                             std::string recorderName, ICEServerDelegate* delegate)
    : options_(std::move(options)),
      io_(options_.loaders->getService()),
      cameras_(cameras),
      recorderGuid_(std::move(recorderGuid)),
      recorderName_(std::move(recorderName)),
      delegate_(delegate) {
    if (!options_.localAddresses) options_.localAddresses = interfaceAddresses;
}

CloudEndpoint::~CloudEndpoint() {
    for (auto& [slot, loader] : slots_)
        if (loader) loader->close();
    for (auto& loader : unslotted_) loader->close();
}

void CloudEndpoint::start() {
    if (options_.portForwarder) options_.portForwarder->addDelegate(shared_from_this());
    if (options_.uploader) options_.uploader->setDelegate(weak_from_this());
}

void CloudEndpoint::setPorts(int localPort, int publishedPort) {
    localPort_ = localPort;
    publishedPort_ = publishedPort;
    if (options_.portForwarder) options_.portForwarder->mapPort(publishedPort);
}

std::string CloudEndpoint::recorderId() const {
    std::lock_guard lock(mutex_);
    return recorderId_;
}

std::string CloudEndpoint::stunAddress() const {
    std::lock_guard lock(mutex_);
    return stunAddress_;
}

std::vector<std::pair<std::string, int>> CloudEndpoint::externalAddresses() {
    return options_.portForwarder ? options_.portForwarder->getExternalAddresses()
                                  : std::vector<std::pair<std::string, int>>{};
}

std::string CloudEndpoint::addressesText() {
    std::vector<std::string> entries;
    std::vector<std::string> listedAddresses;
    for (const std::string& address : options_.localAddresses()) {
        if (std::find(listedAddresses.begin(), listedAddresses.end(), address) != listedAddresses.end())
            continue;
        listedAddresses.push_back(address);
        entries.push_back(endpointText(address, publishedPort_));
    }
    auto addUnlisted = [&](const std::string& address, int port) {
        const std::string entry = endpointText(address, port);
        if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
    };
    for (const auto& [address, port] : externalAddresses()) addUnlisted(address, port);
    if (!reflexiveAddress_.empty()) addUnlisted(reflexiveAddress_, publishedPort_);
    std::string text;
    for (const std::string& entry : entries) text += (text.empty() ? "" : "\n") + entry;
    return text;
}

void CloudEndpoint::updateRecorder(bool force) {
    if (!mayUpdate_ || userToken_.empty() || !options_.settings.canReachService()) return;
    const Request request = generateUpdateRecorderRequest(options_.settings, userToken_, recorderGuid_,
                                                          recorderName_, addressesText(), cameras_);
    if (!force && request.body == lastUpdateBody_) return;
    lastUpdateBody_ = request.body;
    send(Slot::UpdateRecorder, request);
}

void CloudEndpoint::setTokens(const std::string& userToken, const std::string& storageRefreshToken) {
    userToken_ = userToken;
    storageRefreshToken_ = storageRefreshToken;
    lastUpdateBody_.clear();
    requestAccessToken();
}

void CloudEndpoint::removeRecorder() {
    if (!userToken_.empty() && !recorderGuid_.empty() && options_.settings.canReachService())
        send(Slot::None, generateRemoveRecorderRequest(options_.settings, userToken_, recorderGuid_));
    userToken_.clear();
    lastUpdateBody_.clear();
}

void CloudEndpoint::removeToken(const std::string& sharedUserId) {
    if (!options_.settings.canReachService()) return;
    send(Slot::None, generateRemoveTokenRequest(options_.settings, userToken_, recorderGuid_, sharedUserId));
}

int CloudEndpoint::createPairingCode(PairingCallback callback) {
    if (slots_.count(Slot::Pairing)) return -1;
    if (!callback) return -1;
    if (!options_.settings.canReachService()) {
        // Nothing can be asked: the answer is a failure, as from the loop.
        boost::asio::post(*io_, [callback = std::move(callback)] { callback(0); });
        return 0;
    }
    pairingCallback_ = std::move(callback);
    send(Slot::Pairing, generatePairDeviceRequest(options_.settings, userToken_, recorderGuid_));
    return 0;
}

int CloudEndpoint::createPairingCode(std::string& code) {
    code.clear();
    return createPairingCode([](int) {});
}

void CloudEndpoint::requestAccessToken() {
    if (slots_.count(Slot::StorageToken) || storageRefreshToken_.empty() ||
        !options_.settings.canRefreshStorageToken())
        return;
    send(Slot::StorageToken, generateGoogleTokenRequest(options_.settings, storageRefreshToken_));
}

void CloudEndpoint::addChannel(const std::string& clientId, std::shared_ptr<ICloudIceChannel> channel) {
    channels_[clientId] = std::move(channel);
}

void CloudEndpoint::onStunComplete(const std::shared_ptr<ICloudIceChannel>& sender, const std::string& sdp) {
    if (!options_.settings.canReachService()) return;
    std::string clientId;
    for (const auto& [id, channel] : channels_)
        if (channel == sender) clientId = id;
    send(Slot::ServerSdp, generateServerSdpRequest(options_.settings, clientId, publishedPort_, recorderId(),
                                                   recorderGuid_, sdp, externalAddresses()));
}

void CloudEndpoint::onUpdateRecorder(const UpdateRecord& record) {
    {
        std::lock_guard lock(mutex_);
        recorderId_ = record.recorderId;
        stunAddress_ = record.stunAddress;
        clients_ = record.clients;
    }
    mayUpdate_ = false;
    for (const ClientRecord& client : clients_) applyClient(client);
    requestAccessToken();
    mayUpdate_ = true;
}

void CloudEndpoint::onListClients(const std::vector<ClientRecord>& clients) {
    for (const ClientRecord& client : clients) applyClient(client);
}

void CloudEndpoint::onCloudUpdate(const CloudUpdate& update) {
    if (update.recorderId != recorderId() || update.sdp.empty()) return;
    const auto it = channels_.find(update.clientId);
    if (it == channels_.end() || !it->second || it->second->getLocalSdpId() != update.sdpId) return;
    it->second->setRemoteSdp(update.sdpId, update.sdp);
}

void CloudEndpoint::applyClient(const ClientRecord& client) {
    if (client.sdp.empty() || client.sdp == "null") return;
    const auto it = channels_.find(client.id);
    if (it == channels_.end() || !it->second) return;
    const uint64_t localId = it->second->getLocalSdpId();
    it->second->setRemoteSdp(localId, client.sdp);
}

void CloudEndpoint::send(Slot slot, const Request& request, Container* container) {
    const HttpServer::Request httpRequest(request, container);
    auto loader =
        options_.loaders->createLoader(shared_from_this(), httpRequest, static_cast<int>(slot), nullptr);
    if (!loader) return;
    if (slot == Slot::None) {
        unslotted_.push_back(std::move(loader));
        return;
    }
    // A new request of a kind replaces the one pending.
    if (auto& held = slots_[slot]; held && held != loader) held->close();
    slots_[slot] = std::move(loader);
}

CloudEndpoint::Slot CloudEndpoint::slotOf(const Client::IUrlLoaderPtr& loader) const {
    for (const auto& [slot, held] : slots_)
        if (held == loader) return slot;
    return Slot::None;
}

void CloudEndpoint::urlLoaderComplete(Client::IUrlLoaderPtr loader) {
    std::erase(unslotted_, loader);
    const Slot slot = slotOf(loader);
    if (slot == Slot::None) return;
    slots_.erase(slot);
    std::string text;
    if (CircularBuffer* received = loader->getReceivedData()) text = received->toString();
    const int status = loader->getStatus();
    if (status < 200 || status >= 300 || text.size() > kMaxAnswerBytes) {
        logError(__FILE__, __LINE__, std::string("cloud answer refused: ") + slotName(static_cast<int>(slot)),
                 status);
        text.clear();
    }
    applyAnswer(slot, text);
}

void CloudEndpoint::urlLoaderFailed(Client::IUrlLoaderPtr loader, const boost::system::error_code& error) {
    std::erase(unslotted_, loader);
    const Slot slot = slotOf(loader);
    if (slot == Slot::None) return;
    logError(__FILE__, __LINE__, std::string("cloud request failed: ") + slotName(static_cast<int>(slot)),
             error);
    slots_.erase(slot);
    if (slot == Slot::Pairing) {
        auto callback = std::move(pairingCallback_);
        pairingCallback_ = nullptr;
        if (callback) callback(0);
    }
}

void CloudEndpoint::applyAnswer(Slot slot, const std::string& text) {
    try {
        switch (slot) {
            case Slot::UpdateRecorder:
                applyUpdateRecorder(text);
                break;
            case Slot::ServerSdp:
                readAnswer(text).get<bool>("success");
                break;
            case Slot::Clients: {
                const ptree answer = readAnswer(text);
                if (answer.get<bool>("success")) onListClients(readClients(answer.get_child("clients")));
                break;
            }
            case Slot::Pairing: {
                const ptree answer = readAnswer(text);
                int code = 0;
                if (answer.get<bool>("success")) code = answer.get<int>("pairingCode");
                pairingCode_ = code != 0 ? code : pairingCode_;
                auto callback = std::move(pairingCallback_);
                pairingCallback_ = nullptr;
                if (callback) callback(code);
                break;
            }
            case Slot::StorageToken: {
                storageAccessToken_ = readAnswer(text).get<std::string>("access_token");
                if (!slots_.count(Slot::Auth) && options_.settings.canReachService())
                    send(Slot::Auth, generateAuthRequest(options_.settings, userToken_, recorderId()));
                break;
            }
            case Slot::Auth: {
                const ptree answer = readAnswer(text);
                if (answer.get<bool>("success") && options_.uploader)
                    options_.uploader->setCredentials(answer.get<std::string>("bucket"),
                                                      answer.get<std::string>("folder"), storageAccessToken_);
                break;
            }
            case Slot::None:
                break;
        }
    } catch (const std::exception& e) {
        // The token service's answer may carry a token: it is not logged.
        if (slot == Slot::StorageToken)
            logError(__FILE__, __LINE__, e, std::string("storage token answer not read"));
        else
            logError(__FILE__, __LINE__, e, text);
        mayUpdate_ = true;
        if (slot == Slot::Pairing) {
            auto callback = std::move(pairingCallback_);
            pairingCallback_ = nullptr;
            if (callback) callback(0);
        }
    }
    // The poll goes on after every serverSDP and clients answer, readable or not.
    if (slot == Slot::ServerSdp || slot == Slot::Clients) armPoll();
}

void CloudEndpoint::applyUpdateRecorder(const std::string& text) {
    mayUpdate_ = false;
    const ptree answer = readAnswer(text);
    if (!answer.get<bool>("success")) {
        logError(__FILE__, __LINE__, "cloud service refused the recorder update", text);
        mayUpdate_ = true;
        return;
    }
    UpdateRecord record;
    record.recorderId = answer.get<std::string>("recorderId");
    record.stunAddress = answer.get<std::string>("stunAddress");
    if (const auto clients = answer.get_child_optional("clients")) record.clients = readClients(*clients);
    {
        std::lock_guard lock(mutex_);
        recorderId_ = record.recorderId;
        stunAddress_ = record.stunAddress;
        clients_ = record.clients;
    }
    for (const ClientRecord& client : record.clients) applyClient(client);
    requestAccessToken();
    mayUpdate_ = true;
}

void CloudEndpoint::armPoll() {
    if (pollTimer_) return;
    pollTimer_ = std::make_shared<PollTimer>(*io_);
    pollTimer_->timer.expires_after(options_.pollInterval);
    std::weak_ptr<CloudEndpoint> weak = weak_from_this();
    pollTimer_->timer.async_wait([weak](const boost::system::error_code& error) {
        const auto self = weak.lock();
        if (!self) return;
        self->pollTimer_.reset();
        if (!error) self->poll();
    });
}

void CloudEndpoint::poll() {
    if (!options_.settings.canReachService()) return;
    AutoContainer container = Container::create();
    container->setParam(ParamName::Id, recorderId());
    container->setParam(ParamName::Token, recorderGuid_);
    send(Slot::Clients, generateListClientsRequest(options_.settings), container.get());
}

}  // namespace QVLib::Network::ICE
