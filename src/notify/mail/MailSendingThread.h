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

class SocketAborter;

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
        // On failure: what went wrong in our own words, and the server's
        // reply code when a reply ended the exchange. Nothing the server
        // wrote is copied here.
        std::string errorText;
        int replyCode = 0;
    };

    static constexpr int kResultSent = 0;
    static constexpr int kResultFailed = -1;

    // Connecting, and each reply of the server, may take this long; the
    // whole exchange of one mail no longer than kSendDeadline.
    static constexpr std::chrono::milliseconds kConnectTimeout{15000};
    static constexpr std::chrono::milliseconds kReplyTimeout{30000};
    static constexpr std::chrono::milliseconds kSendDeadline{120000};
    // The most mails waiting, and the most bytes of pictures they hold;
    // beyond either the oldest waiting mail is dropped and counted, and its
    // callbacks hear kQueueFullText.
    static constexpr size_t kMaxPendingMails = 20;
    static constexpr size_t kMaxPendingPictureBytes = 64u * 1024 * 1024;
    static constexpr const char* kQueueFullText = "The mail queue is full; the mail was dropped";
    // Raw pictures are attached as JPEG of this quality.
    static constexpr double kJpegQuality = 0.4;
    static constexpr const char* kAttachmentName = "image.jpg";

    struct Options {
        // Runs the delivery of results on the owner's thread (the service's
        // I/O context). Empty: results are delivered on the mail thread.
        std::function<void(std::function<void()>)> post;
        std::chrono::milliseconds connectTimeout = kConnectTimeout;
        std::chrono::milliseconds replyTimeout = kReplyTimeout;
        std::chrono::milliseconds sendDeadline = kSendDeadline;
        size_t maxPendingMails = kMaxPendingMails;
        size_t maxPendingPictureBytes = kMaxPendingPictureBytes;
        // Certificates (PEM) trusted beside the system's store; empty: none.
        std::string extraCaFile;
        // The security of the mails queued through IMailSender::addMail.
        MailSecurity defaultSecurity;
    };

    // Starts the thread.
    explicit MailSendingThread(Options options);
    // Ends the exchange with the server at once (the mail being sent fails),
    // drops the pending ones without a result, joins.
    ~MailSendingThread() override;

    MailSendingThread(const MailSendingThread&) = delete;
    MailSendingThread& operator=(const MailSendingThread&) = delete;

    // Queues a copy and wakes the thread; when the queue is then over its
    // bounds, the oldest waiting mails are dropped. Always 0.
    int addMail(const Item& item);
    // IMailSender: queued with the default security; the message's callback
    // hears the result.
    void addMail(MailMessage message) override;

    size_t pendingCount() const;
    // The mails dropped because the queue was full, since the start.
    uint64_t droppedCount() const;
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
    void exchange(Item& item);
    // Hands a processed item to its callbacks through Options::post.
    void deliver(Item item);

    Options options_;
    std::unique_ptr<SocketAborter> aborter_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> pending_;
    size_t pendingPictureBytes_ = 0;
    uint64_t dropped_ = 0;
    bool running_ = true;
    std::thread thread_;
};

}  // namespace QVLib::Network
