// The REST endpoints of the recorder's notifications and uploads: the
// stored mail and FTP accounts (read without their passwords; an update
// without "Password" keeps the stored one), a test mail sent with the
// settings in the request, answered once the mail thread has tried it, and
// the FTP upload history; the push subscription of the signed-in user's
// device; the cloud token (stored, never shown), the cloud link window and
// the cloud-storage upload history.
//
// Changing an account and sending a test mail need a user of role 0; the API
// front refuses create and update to everyone else.
//
// Threads: the recorder service thread only. The mail thread's results come
// back to it through the service's I/O context.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Time.h"
#include "api/BaseCrud.h"
#include "notify/mail/MailSendingThread.h"

namespace QVLib::Recorder::CRUD {
class IRecorderCloud;
class IRecorderCloudLink;
class IRecorderFtpAccounts;
class IRecorderMailAccounts;
}  // namespace QVLib::Recorder::CRUD

namespace QVLib::Network {
class FtpUploadThread;
}
namespace QVLib::Network::Cloud::Storage::Google {
class Uploader;
}
namespace QVLib::Server {
class ManagerAPNS;
}

namespace QVLib::HttpServer::CRUD {

// Read and update of one kind of stored account; what differs between the
// kinds is which parameters are shown and taken.
class AccountEndpoint : public BaseCrud {
  public:
    static constexpr const char* kUnknownAccount = "unexpected account ID";
    static constexpr const char* kBadFormat = "unexpected account format";
    static constexpr const char* kUpdateFailed = "error updating the account";
    static constexpr const char* kUpdated = "The Account is updated.";

    struct Access {
        std::function<AutoContainer(int id)> get;
        std::function<int(Container* account)> update;
    };
    // `shown` never holds Password; `taken` does.
    AccountEndpoint(Access access, std::vector<ParamName> shown, std::vector<ParamName> taken);

    void read(Request& request, ResponderPtr responder, const std::string& id) override;
    void update(Request& request, ResponderPtr responder, const std::string& id) override;

  private:
    Access access_;
    std::vector<ParamName> shown_;
    std::vector<ParamName> taken_;
};

// "/qvnvr/mail/account": Id, Name, Address, Port, UserName, Recipient.
class MailAccount final : public AccountEndpoint {
  public:
    explicit MailAccount(Recorder::CRUD::IRecorderMailAccounts* recorder);
};

// "/qvnvr/ftp/account": Id, Name, Address, Port, UserName, F (base folder).
class FtpAccount final : public AccountEndpoint {
  public:
    explicit FtpAccount(Recorder::CRUD::IRecorderFtpAccounts* recorder);
};

// "/qvnvr/mail/test": POST sends a test mail and answers with its outcome.
class MailTestCRUD final : public BaseCrud {
  public:
    static constexpr const char* kBadParameters = "Invalid mail parameters.";
    static constexpr const char* kSent = "The email is sent.";
    static constexpr const char* kNotSentPrefix = "Could not send the email. ";

    // The replies waiting for their mails, found again by the item's tag.
    class MailCallback final : public Network::MailSendingThread::ICallback,
                               public std::enable_shared_from_this<MailCallback> {
      public:
        void onMailResult(const Network::MailSendingThread::Item& item) override;
        std::vector<ResponderPtr> pending;
    };

    // The stored account the recorder mails with, password included (on the
    // service thread); null when there is none.
    using StoredAccount = std::function<AutoContainer()>;

    // The mail thread outlives the endpoint's use of it. A test that sends
    // no Password uses the stored account's, but only for the server, port
    // and user name that account names: the stored password never goes to
    // a server it was not given for.
    explicit MailTestCRUD(Network::MailSendingThread* mail, StoredAccount storedAccount = {});

    void create(Request& request, ResponderPtr responder) override;

    // "Hello from <name>" and its body.
    static std::string subject(const std::string& appFriendlyName);
    static std::string body(const std::string& appFriendlyName);

  private:
    Network::MailSendingThread* mail_;
    StoredAccount storedAccount_;
    std::shared_ptr<MailCallback> callback_;
};

// One entry of an upload history as the FTP and cloud histories list it:
// "startTime", "endTime", "camera", "id", then "error" and "errorMessage"
// (failed), "error" alone (2 waiting, 1 uploading) or "uploadDuration"
// (uploaded), then "bytes" when not 0.
struct UploadHistoryEntry {
    Time start;
    Time end;
    int32_t cameraId = 0;
    int32_t id = 0;
    int32_t status = 0;
    std::string message;
    double durationSeconds = 0;
    uint64_t bytes = 0;
};
// The entries as one JSON array ("[]" for none).
std::string uploadHistoryJson(const std::vector<UploadHistoryEntry>& entries);

// "/qvnvr/ftp/history/1": the FTP uploads, waiting, running and finished.
class FtpHistory final : public BaseCrud {
  public:
    static constexpr const char* kUnknownAccount = "unexpected account ID";

    explicit FtpHistory(const Network::FtpUploadThread* ftp);

    void read(Request& request, ResponderPtr responder, const std::string& id) override;

  private:
    const Network::FtpUploadThread* ftp_;
};

// "/qvnvr/push/apns/<device token>": POST or PUT subscribes the device of
// the signed-in user, DELETE withdraws it. A request without a user (which
// the API front never lets through) changes nothing.
class SubscribeAPNS final : public BaseCrud {
  public:
    static constexpr const char* kUpdated = "user is updated";
    static constexpr const char* kNotUpdated = "could not update the user";

    explicit SubscribeAPNS(std::shared_ptr<QVLib::Server::ManagerAPNS> manager);

    void update(Request& request, ResponderPtr responder, const std::string& id) override;
    void remove(Request& request, ResponderPtr responder, const std::string& id) override;

  private:
    std::shared_ptr<QVLib::Server::ManagerAPNS> manager_;
};

// "/qvnvr/cloud/token/1": whether a cloud token is held, storing one with
// its second text, removing it. The token never appears in a reply.
class CloudCRUD final : public BaseCrud {
  public:
    static constexpr const char* kUnknownAccount = "unexpected account ID";
    static constexpr const char* kBadToken = "unexpected token format";
    static constexpr const char* kUpdated = "The Token is updated.";
    static constexpr const char* kRemoved = "The Token is removed.";
    static constexpr const char* kNotStored = "could not store the token";

    explicit CloudCRUD(Recorder::CRUD::IRecorderCloud* recorder);

    void read(Request& request, ResponderPtr responder, const std::string& id) override;
    void update(Request& request, ResponderPtr responder, const std::string& id) override;
    void remove(Request& request, ResponderPtr responder, const std::string& id) override;

  private:
    Recorder::CRUD::IRecorderCloud* recorder_;
};

// "/qvnvr/cloud/link/2": the state of the link window, opening (query
// "start" = 1) and closing it.
class CloudLink final : public BaseCrud {
  public:
    static constexpr const char* kUnknownResource = "unexpected resource";
    static constexpr const char* kNoLink = "could not get the link";
    static constexpr const char* kUnexpectedRequest = "unexpected request";
    static constexpr const char* kEnabled = "Linking is enabled.";
    static constexpr const char* kRemoved = "The link is removed.";

    explicit CloudLink(Recorder::CRUD::IRecorderCloudLink* recorder);

    void read(Request& request, ResponderPtr responder, const std::string& id) override;
    void update(Request& request, ResponderPtr responder, const std::string& id) override;
    void remove(Request& request, ResponderPtr responder, const std::string& id) override;

  private:
    Recorder::CRUD::IRecorderCloudLink* recorder_;
};

// "/qvnvr/cloud/history/1": the cloud-storage uploads, waiting, running and
// finished.
class CloudUploadHistory final : public BaseCrud {
  public:
    static constexpr const char* kUnknownAccount = "unexpected account ID";

    // The uploader outlives the endpoint; none: an empty history.
    explicit CloudUploadHistory(const Network::Cloud::Storage::Google::Uploader* uploader);

    void read(Request& request, ResponderPtr responder, const std::string& id) override;

  private:
    const Network::Cloud::Storage::Google::Uploader* uploader_;
};

}  // namespace QVLib::HttpServer::CRUD
