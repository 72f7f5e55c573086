// The REST route table of the recorder service: every endpoint, each over the
// Recorder interface it serves, under its path key.
//
// Threads: the recorder service thread, while the service builds its front
// and before any request arrives.
#pragma once

#include <memory>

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

// Registers every endpoint on `api`. The endpoints keep references to
// `recorder`, `io` and the senders, which must outlive the front.
void addRecorderRoutes(HttpRecorderApi& api, Recorder::Recorder& recorder, boost::asio::io_context& io,
                       NotificationSenders senders = {});

}  // namespace QVLib
