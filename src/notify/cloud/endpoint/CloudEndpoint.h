// The recorder's endpoint towards the cloud service: registers the recorder
// and its cameras under the user's cloud account and keeps that current,
// fetches short-lived storage credentials for the cloud-storage upload
// queue, sends the recorder's ICE description for a remote client and polls
// the service for clients, removes the registration and shared-user tokens,
// and asks for pairing codes. The recorder service never makes one.
//
// Nothing is sent while the settings name no service address (and no
// storage token is asked for without the token service, client id and
// secret). Answers are read without trusting their shape: a missing key or
// a text that is not JSON drops the answer with a log line. Tokens and the
// client secret never reach the log.
//
// Threads: every call, loader callback and timer on the thread of the I/O
// context. The endpoint must be held by a shared pointer: its loaders and
// timer keep it alive while they are pending.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QVLib/Network/ICE/ICEServer.h"
#include "notify/cloud/endpoint/CloudPeers.h"
#include "notify/cloud/endpoint/CloudRequests.h"
#include "notify/cloud/endpoint/CloudSettings.h"
#include "notify/cloud/Uploader.h"

namespace boost::asio {
class io_context;
}

namespace QVLib {
class Container;
}

namespace QVLib::Network::ICE {

class CloudEndpoint final : public ICEServer,
                            public ICloudPortForwardDelegate,
                            public Client::IUrlLoaderDelegate,
                            public Cloud::Storage::IUploaderDelegate,
                            public std::enable_shared_from_this<CloudEndpoint> {
  public:
    struct ClientRecord {
        std::string id;
        std::string sdp;  // empty when the answer had none
    };
    struct UpdateRecord {
        std::string recorderId;
        std::string stunAddress;
        std::vector<ClientRecord> clients;
    };
    struct CloudUpdate {
        std::string clientId;
        std::string recorderId;
        std::string sdp;
        uint64_t sdpId = 0;
    };
    using PairingCallback = std::function<void(int code)>;

    static constexpr std::chrono::milliseconds kPollInterval{30000};

    struct Options {
        CloudSettings settings;
        std::shared_ptr<Client::AsioUrlLoaderFactory> loaders;  // must be set
        // The upload queue that receives the storage credentials; may be null.
        std::shared_ptr<Cloud::Storage::Google::Uploader> uploader;
        // May be null: then there are no external addresses to publish.
        std::shared_ptr<ICloudPortForwarder> portForwarder;
        // The machine's IPv4 addresses; the interfaces' when not set.
        std::function<std::vector<std::string>()> localAddresses;
        std::chrono::milliseconds pollInterval = kPollInterval;
    };

    // `cameras` (whose children are the cameras) must outlive the endpoint;
    // `delegate` may be null.
    CloudEndpoint(Options options, const Container* cameras, std::string recorderGuid,
                  std::string recorderName, ICEServerDelegate* delegate);
    ~CloudEndpoint() override;
    CloudEndpoint(const CloudEndpoint&) = delete;
    CloudEndpoint& operator=(const CloudEndpoint&) = delete;

    // Registers with the port forwarder and the upload queue.
    void start();
    void setPorts(int localPort, int publishedPort);

    // Registers or refreshes the recorder; without `force`, only when the
    // body changed since the last one sent.
    void updateRecorder(bool force);
    void removeToken(const std::string& sharedUserId);
    // -1 while a pairing request is pending; otherwise 0 and `callback`
    // later receives the code, or 0 on failure.
    int createPairingCode(PairingCallback callback);

    // ICEServer.
    void updateRecorder() override { updateRecorder(false); }
    void setTokens(const std::string& userToken, const std::string& storageRefreshToken) override;
    void removeRecorder() override;
    // Without a shared user id no token is named: nothing is sent.
    void removeToken() override {}
    // Starts a pairing request: 0 with `code` empty (the code comes to the
    // callback form only), -1 while one is pending.
    int createPairingCode(std::string& code) override;
    int removePairingCode() override { return 0; }

    // The last pairing code received; 0 before any.
    int pairingCode() const { return pairingCode_; }
    std::string recorderId() const;
    std::string stunAddress() const;

    // Channels per client id (none are made in this system).
    void addChannel(const std::string& clientId, std::shared_ptr<ICloudIceChannel> channel);
    // A channel's local description is ready: the serverSDP request.
    void onStunComplete(const std::shared_ptr<ICloudIceChannel>& sender, const std::string& sdp);
    void onUpdateRecorder(const UpdateRecord& record);
    void onListClients(const std::vector<ClientRecord>& clients);
    void onCloudUpdate(const CloudUpdate& update);

    // Asks for a storage access token (and then the storage credentials).
    void requestAccessToken();

    // ICloudPortForwardDelegate.
    void onPortForwardChanged() override { updateRecorder(false); }
    // IUploaderDelegate.
    void uploaderNeedsToken() override { requestAccessToken(); }
    // IUrlLoaderDelegate.
    void urlLoaderComplete(Client::IUrlLoaderPtr loader) override;
    void urlLoaderFailed(Client::IUrlLoaderPtr loader, const boost::system::error_code& error) override;

  private:
    enum class Slot { UpdateRecorder, ServerSdp, Clients, Pairing, Auth, StorageToken, None };

    void send(Slot slot, const Request& request, Container* container = nullptr);
    Slot slotOf(const Client::IUrlLoaderPtr& loader) const;
    void applyAnswer(Slot slot, const std::string& text);
    void applyUpdateRecorder(const std::string& text);
    void applyClient(const ClientRecord& client);
    void armPoll();
    void poll();
    std::string addressesText();
    std::vector<std::pair<std::string, int>> externalAddresses();

    Options options_;
    std::shared_ptr<boost::asio::io_context> io_;
    const Container* cameras_;
    std::string recorderGuid_;
    std::string recorderName_;
    ICEServerDelegate* delegate_;
    std::string userToken_;
    std::string storageRefreshToken_;
    std::string storageAccessToken_;
    int localPort_ = 0;
    int publishedPort_ = 0;
    std::string lastUpdateBody_;
    bool mayUpdate_ = true;
    std::map<std::string, std::shared_ptr<ICloudIceChannel>> channels_;
    std::string reflexiveAddress_;
    std::map<Slot, Client::IUrlLoaderPtr> slots_;
    // Loaders whose answers are ignored (removeRecorder, removeToken).
    std::vector<Client::IUrlLoaderPtr> unslotted_;
    struct PollTimer;
    std::shared_ptr<PollTimer> pollTimer_;
    PairingCallback pairingCallback_;
    int pairingCode_ = 0;
    mutable std::mutex mutex_;
    std::string recorderId_;
    std::string stunAddress_;
    std::vector<ClientRecord> clients_;
};

}  // namespace QVLib::Network::ICE
