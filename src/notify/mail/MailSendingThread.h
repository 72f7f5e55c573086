// The recorder's e-mail sender: one thread that sends queued mails one after
// the other over SMTP (RFC 5321), upgraded with STARTTLS (RFC 3207) and
// authenticated with AUTH LOGIN, and hands each result back to the service
// thread.
//
// Threads: addMail and pendingCount on any thread (the service thread in the
// recorder); sending on the mail thread; callbacks through Options::post, on
// the service thread in the recorder.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "recorder/Recorder/Senders/Senders.h"

namespace QVLib::Network {

// How a mail may be sent when the server falls short of a protected exchange.
struct MailSecurity {
    // A server that offers no STARTTLS still gets the mail (and the
    // password, when there is one) in plain text.
    bool allowPlainText = false;
    // A server certificate that does not verify against the trust store, or
    // does not name the server, is accepted.
    bool acceptUntrustedCertificate = false;
};

class MailSendingThread final : public Recorder::IMailSender {
  public:
    // One mail with what the thread writes back into it.
    struct Item;

    class ICallback {
      public:
        virtual ~ICallback() = default;
        // Once per processed mail, through Options::post; no lock held.
        virtual void onMailResult(const Item& item) = 0;
    };

    struct Item {
        MailMessage message;
        MailSecurity security;
        std::shared_ptr<ICallback> callback;  // may be empty
        uint64_t tag = 0;                     // the requester's; never read here
        int result = 0;                       // 0 sent, -1 failed
        std::string errorText;                // on failure: class name, ": ", message
    };

    static constexpr int kResultSent = 0;
    static constexpr int kResultFailed = -1;

    // Connecting, and each reply of the server, may take this long.
    static constexpr std::chrono::milliseconds kConnectTimeout{15000};
    static constexpr std::chrono::milliseconds kReplyTimeout{30000};
    // Raw pictures are attached as JPEG of this quality.
    static constexpr double kJpegQuality = 0.4;
    static constexpr const char* kAttachmentName = "image.jpg";

    struct Options {
        // Runs the delivery of results on the owner's thread (the service's
        // I/O context). Empty: results are delivered on the mail thread.
        std::function<void(std::function<void()>)> post;
        std::chrono::milliseconds connectTimeout = kConnectTimeout;
        std::chrono::milliseconds replyTimeout = kReplyTimeout;
        // Certificates (PEM) trusted beside the system's store; empty: none.
        std::string extraCaFile;
        // The security of the mails queued through IMailSender::addMail.
        MailSecurity defaultSecurity;
    };

    // Starts the thread.
    explicit MailSendingThread(Options options);
    // Finishes the mail being sent, drops the pending ones, joins.
    ~MailSendingThread() override;

    MailSendingThread(const MailSendingThread&) = delete;
    MailSendingThread& operator=(const MailSendingThread&) = delete;

    // Queues a copy and wakes the thread. Always 0.
    int addMail(const Item& item);
    // IMailSender: queued with the default security; the message's callback
    // hears the result.
    void addMail(MailMessage message) override;

    size_t pendingCount() const;
    // What the recorder's settings allow for mails of its accounts.
    const MailSecurity& defaultSecurity() const { return options_.defaultSecurity; }

    // The recipients text split at ",", each piece trimmed, empty pieces
    // left out.
    static std::vector<std::string> splitRecipients(const std::string& recipients);
    // The whole message as it goes to the server (RFC 5322 with MIME
    // parts), or an exception when a header value holds CR or LF, or a
    // picture that should be attached cannot be.
    static std::string composeForTest(const MailMessage& message);

  private:
    void run();
    void sendOne(Item& item);
    void deliver();

    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> pending_;
    std::deque<Item> done_;
    bool running_ = true;
    std::thread thread_;
};

}  // namespace QVLib::Network
