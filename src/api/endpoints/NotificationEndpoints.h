// The REST endpoints of the recorder's e-mail and FTP notifications: the
// stored mail and FTP accounts (read without their passwords; an update
// without "Password" keeps the stored one), a test mail sent with the
// settings in the request, answered once the mail thread has tried it, and
// the FTP upload history.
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
#include "api/BaseCrud.h"
#include "notify/mail/MailSendingThread.h"

namespace QVLib::Recorder::CRUD {
class IRecorderFtpAccounts;
class IRecorderMailAccounts;
}  // namespace QVLib::Recorder::CRUD

namespace QVLib::Network {
class FtpUploadThread;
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

    // The mail thread outlives the endpoint's use of it.
    explicit MailTestCRUD(Network::MailSendingThread* mail);

    void create(Request& request, ResponderPtr responder) override;

    // "Hello from <name>" and its body.
    static std::string subject(const std::string& appFriendlyName);
    static std::string body(const std::string& appFriendlyName);

  private:
    Network::MailSendingThread* mail_;
    std::shared_ptr<MailCallback> callback_;
};

// "/qvnvr/ftp/history/1": the FTP uploads, waiting, running and finished.
class FtpHistory final : public BaseCrud {
  public:
    static constexpr const char* kUnknownAccount = "unexpected account ID";

    explicit FtpHistory(const Network::FtpUploadThread* ftp);

    void read(Request& request, ResponderPtr responder, const std::string& id) override;

  private:
    const Network::FtpUploadThread* ftp_;
};

}  // namespace QVLib::HttpServer::CRUD
