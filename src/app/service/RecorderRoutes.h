// The REST route table of the recorder service: every endpoint, each over the
// Recorder interface it serves, under its path key.
//
// Threads: the recorder service thread, while the service builds its front
// and before any request arrives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace QVLib {

class HttpRecorderApi;
namespace Recorder {
class Recorder;
}
namespace Network {
class FtpUploadThread;
class MailSendingThread;
}  // namespace Network
namespace Network::Cloud::Storage::Google {
class Uploader;
}
namespace Server {
class ManagerAPNS;
}

// The senders the notification endpoints use; any may be null (then its
// endpoints are not served, except the cloud history, which is then empty).
struct NotificationSenders {
    Network::MailSendingThread* mail = nullptr;
    Network::FtpUploadThread* ftp = nullptr;
    std::shared_ptr<Server::ManagerAPNS> push;
    const Network::Cloud::Storage::Google::Uploader* cloud = nullptr;
};

// Where the files the web and map endpoints serve live: the recorder's
// data folder (the web archives are unpacked into its folders "web" and "n",
// map pictures are kept in its folder "map") and the two archives' bytes
// (either may be empty). Without a data folder those endpoints are not
// served.
struct WebFiles {
    std::string dataFolder;
    std::vector<uint8_t> webArchive;
    std::vector<uint8_t> secondWebArchive;
};

// Registers every endpoint on `api`. The endpoints keep references to
// `recorder`, `io` and the senders, which must outlive the front.
void addRecorderRoutes(HttpRecorderApi& api, Recorder::Recorder& recorder, boost::asio::io_context& io,
                       NotificationSenders senders = {}, const WebFiles& web = {});

// Registers the device pairing ("/qvnvr/pairing/code", "/qvnvr/pairing/password")
// and partner token ("/qvnvr/partner/token") endpoints, which the service
// serves only when its pairing setting is on.
void addPairingRoutes(HttpRecorderApi& api, Recorder::Recorder& recorder, boost::asio::io_context& io);

}  // namespace QVLib
