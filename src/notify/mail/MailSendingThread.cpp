#include "notify/mail/MailSendingThread.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/MailMessage.h>
#include <Poco/Net/MailRecipient.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/PartSource.h>
#include <Poco/Net/StringPartSource.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/MailStream.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "QVLib/Util/Log.h"
#include "media/Codecs/VideoCodecFactory.h"
#include "notify/dialog/ServerDialog.h"
#include "QVLib/Util/ThreadName.h"

namespace QVLib::Network {

namespace {

// The TLS library is set up once per process. A handler that rejects every
// certificate the chain check refuses is registered, so that a failed check
// ends the handshake instead of reaching for an application configuration.
void initTls() {
    static std::once_flag once;
    std::call_once(once, [] {
        Poco::Net::initializeSSL();
        Poco::Net::Context::Params params;
        params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
        params.loadDefaultCAs = true;
        Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
        context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
        Poco::Net::SSLManager::instance().initializeClient(
            nullptr, new Poco::Net::RejectCertificateHandler(false), context);
    });
}

Poco::Net::Context::Ptr makeContext(const MailSecurity& security, const std::string& extraCaFile) {
    Poco::Net::Context::Params params;
    params.verificationMode = security.acceptUntrustedCertificate ? Poco::Net::Context::VERIFY_NONE
                                                                  : Poco::Net::Context::VERIFY_STRICT;
    params.verificationDepth = 9;
    params.loadDefaultCAs = true;
    params.caLocation = extraCaFile;
    params.cipherList = "HIGH:!aNULL:!eNULL:!MD5:!RC4";
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
    context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
    return context;
}

// Header values come from camera names, account fields and recipients; a line
// break in one would start a header of its own (RFC 5322 section 2.2).
void refuseLineBreaks(const std::string& value, const char* what) {
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw Poco::InvalidArgumentException(std::string(what) + " holds a line break");
}

Poco::Timespan toTimespan(std::chrono::milliseconds d) {
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(d.count()) * 1000);
}

// An EHLO reply (RFC 5321 section 4.1.1.1) lists one extension per line after
// the code; STARTTLS is offered when one of them is that keyword.
bool offersStartTls(const std::string& ehloReply) {
    std::istringstream lines(ehloReply);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < 4) continue;
        std::string keyword = line.substr(4);
        keyword.erase(
            std::find_if(keyword.begin(), keyword.end(), [](unsigned char c) { return std::isspace(c); }),
            keyword.end());
        std::transform(keyword.begin(), keyword.end(), keyword.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (keyword == "STARTTLS") return true;
    }
    return false;
}

std::string base64(const std::string& text) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder.rdbuf()->setLineLength(0);
    encoder << text;
    encoder.close();
    return out.str();
}

size_t pictureBytes(const MailMessage& mail) {
    return mail.attachment ? mail.attachment->getSize() : 0;
}

// A reply of the wrong kind ends the exchange with our text and its code.
void expect(const ServerReply& reply, bool good, const char* failure) {
    if (!good) throw DialogError(failure, reply.code, reply.text);
}

bool positive(const ServerReply& reply) {
    return reply.code / 100 == 2;
}

// "MAIL FROM:" and "RCPT TO:" take the address in angle brackets (RFC 5321
// section 4.1.2); an address given with a display name has them already.
std::string pathOf(const std::string& address) {
    const size_t open = address.find('<');
    const size_t close = address.find('>', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && close != std::string::npos)
        return address.substr(open, close - open + 1);
    return "<" + address + ">";
}

void compose(const MailMessage& in, Poco::Net::MailMessage& out) {
    refuseLineBreaks(in.userName, "the sender");
    refuseLineBreaks(in.subject, "the subject");
    out.setSender(in.userName);
    for (const std::string& recipient : MailSendingThread::splitRecipients(in.recipient)) {
        refuseLineBreaks(recipient, "a recipient");
        out.addRecipient(Poco::Net::MailRecipient(Poco::Net::MailRecipient::PRIMARY_RECIPIENT, recipient));
    }
    out.setSubject(Poco::Net::MailMessage::encodeWord(in.subject, "UTF-8"));
    out.addContent(new Poco::Net::StringPartSource(in.body, "text/plain; charset=UTF-8"),
                   Poco::Net::MailMessage::ENCODING_QUOTED_PRINTABLE);

    AutoVideoSample picture = in.attachment;
    if (picture && VideoSample::isPixelType(picture->getType())) {
        AutoVideoSample jpeg;
        const auto encoder = Codecs::Video::VideoCodecFactory::createJpegEncoder(0);
        if (encoder && encoder->encode(picture.get(), &jpeg, MailSendingThread::kJpegQuality) == 0 && jpeg &&
            jpeg->getWidth() != 0)
            picture = jpeg;
    }
    if (picture && picture->getType() == VideoSample::kJpeg) {
        const std::string bytes(reinterpret_cast<const char*>(picture->getData()), picture->getSize());
        out.addAttachment(MailSendingThread::kAttachmentName,
                          new Poco::Net::StringPartSource(bytes, "image/jpeg"),
                          Poco::Net::MailMessage::ENCODING_BASE64);
    }
}

}  // namespace

MailSendingThread::MailSendingThread(Options options)
    : options_(std::move(options)), aborter_(std::make_unique<SocketAborter>()) {
    initTls();
    thread_ = std::thread([this] {
        QVLib::nameThisThread("qv-mail-send");
        run();
    });
}

MailSendingThread::~MailSendingThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    // A server that does not answer must not hold the owner up.
    aborter_->abort();
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

int MailSendingThread::addMail(const Item& item) {
    std::vector<Item> droppedItems;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(item);
        pending_.back().result = kResultSent;
        pending_.back().errorText.clear();
        pending_.back().replyCode = 0;
        pendingPictureBytes_ += pictureBytes(item.message);
        // The newest mail always stays.
        while (pending_.size() > 1 && (pending_.size() > options_.maxPendingMails ||
                                       pendingPictureBytes_ > options_.maxPendingPictureBytes)) {
            pendingPictureBytes_ -= pictureBytes(pending_.front().message);
            droppedItems.push_back(std::move(pending_.front()));
            pending_.pop_front();
            ++dropped_;
            // The first drop and then one in a hundred are logged, so a
            // server that holds the queue up cannot flood the log.
            if (dropped_ % 100 == 1)
                logError(__FILE__, __LINE__, "mail queue full: oldest mail dropped",
                         static_cast<int>(dropped_));
        }
    }
    wake_.notify_one();
    for (Item& lost : droppedItems) {
        lost.result = kResultFailed;
        lost.errorText = kQueueFullText;
        deliver(std::move(lost));
    }
    return 0;
}

void MailSendingThread::addMail(MailMessage message) {
    Item item;
    item.message = std::move(message);
    item.security = options_.defaultSecurity;
    addMail(item);
}

size_t MailSendingThread::pendingCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
}

uint64_t MailSendingThread::droppedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

std::vector<std::string> MailSendingThread::splitRecipients(const std::string& recipients) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= recipients.size()) {
        size_t comma = recipients.find(',', start);
        if (comma == std::string::npos) comma = recipients.size();
        size_t first = start;
        size_t last = comma;
        while (first < last && std::isspace(static_cast<unsigned char>(recipients[first]))) ++first;
        while (last > first && std::isspace(static_cast<unsigned char>(recipients[last - 1]))) --last;
        if (last > first) out.push_back(recipients.substr(first, last - first));
        start = comma + 1;
    }
    return out;
}

std::string MailSendingThread::composeForTest(const MailMessage& message) {
    Poco::Net::MailMessage out;
    compose(message, out);
    std::ostringstream text;
    out.write(text);
    return text.str();
}

void MailSendingThread::run() {
    // A server that closes the connection must not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Waiting on the queue itself, not on a bare notification, so a
            // mail queued while the previous one was being sent goes at once.
            wake_.wait(lock, [this] { return !running_ || !pending_.empty(); });
            if (!running_) return;
            item = std::move(pending_.front());
            pending_.pop_front();
            pendingPictureBytes_ -= pictureBytes(item.message);
        }
        sendOne(item);
        deliver(std::move(item));
    }
}

void MailSendingThread::deliver(Item item) {
    // Each item carries itself to the owner's thread; nothing there refers
    // back to this object, which may be gone by then.
    auto delivery = [item = std::move(item)] {
        if (item.callback) item.callback->onMailResult(item);
        if (const auto legacy = item.message.callback.lock()) legacy->mailResult(item.result);
    };
    if (options_.post)
        options_.post(std::move(delivery));
    else
        delivery();
}

void MailSendingThread::sendOne(Item& item) {
    const MailMessage& mail = item.message;
    try {
        exchange(item);
        item.result = kResultSent;
        item.errorText.clear();
        item.replyCode = 0;
        return;
    } catch (const DialogError& e) {
        item.errorText = e.what();
        item.replyCode = e.replyCode();
        if (e.replyCode() != 0) item.errorText += " (SMTP reply " + std::to_string(e.replyCode()) + ")";
        // What the server said goes to the log only, cut short.
        logError(__FILE__, __LINE__, "mail not sent: " + item.errorText,
                 mail.server + (e.replyText().empty() ? "" : ": " + replyForLog(e.replyText())));
    } catch (const Poco::Net::SSLException& e) {
        item.errorText = "The secure connection to the server failed";
        logError(__FILE__, __LINE__, "mail not sent: " + item.errorText,
                 mail.server + ": " + e.displayText());
    } catch (const Poco::TimeoutException&) {
        item.errorText = "The server did not answer in time";
        logError(__FILE__, __LINE__, "mail not sent: " + item.errorText, mail.server);
    } catch (const Poco::Net::NetException& e) {
        item.errorText = "The connection to the server failed";
        logError(__FILE__, __LINE__, "mail not sent: " + item.errorText,
                 mail.server + ": " + e.displayText());
    } catch (const Poco::Exception& e) {
        // Composing the message: our own checks and the library's.
        item.errorText = "The mail could not be composed";
        logError(__FILE__, __LINE__, "mail not sent: " + item.errorText,
                 mail.server + ": " + e.displayText());
    } catch (const std::exception& e) {
        item.errorText = std::string("Internal Error: ") + e.what();
        logError(__FILE__, __LINE__, "mail not sent: " + item.errorText, mail.server);
    }
    item.result = kResultFailed;
    if (item.errorText.empty()) item.errorText = "Internal Error";
}

void MailSendingThread::exchange(Item& item) {
    const MailMessage& mail = item.message;
    const auto start = DialogClock::now();
    const auto mailDeadline = start + options_.sendDeadline;
    // Each step waits no longer than a reply may take, nor past the mail's
    // deadline.
    const auto stepDeadline = [&] {
        return std::min(DialogClock::now() + options_.replyTimeout, mailDeadline);
    };

    Poco::Net::MailMessage message;
    compose(mail, message);
    refuseLineBreaks(mail.server, "the server");
    refuseLineBreaks(mail.password, "the password");
    std::ostringstream text;
    {
        // Dot-stuffing and the closing "." line (RFC 5321 section 4.5.2).
        Poco::Net::MailOutputStream stream(text);
        message.write(stream);
        stream.close();
    }

    const Poco::Net::SocketAddress address(mail.server, static_cast<Poco::UInt16>(mail.port & 0xFFFF));
    std::unique_ptr<SocketAborter::Tracking> tracking;
    ReplyReader dialog(connectWithin(address, std::min(options_.connectTimeout, timeLeft(mailDeadline)),
                                     *aborter_, tracking));
    // The tracking ends before the socket closes: both leave with this
    // scope, the tracking first.
    struct Untrack {
        std::unique_ptr<SocketAborter::Tracking>& tracking;
        ~Untrack() { tracking.reset(); }
    } untrack{tracking};

    ServerReply reply;
    reply = dialog.read(stepDeadline());
    expect(reply, positive(reply), "The server is not ready");
    const std::string localName = Poco::Net::DNS::hostName();
    reply = dialog.command("EHLO " + localName, stepDeadline());
    expect(reply, positive(reply), "The server refused the greeting");

    // RFC 3207: STARTTLS when the server offers it; the certificate must
    // verify and name the server unless the account accepts it as is.
    if (offersStartTls(reply.text)) {
        reply = dialog.command("STARTTLS", stepDeadline());
        expect(reply, reply.code == 220, "The server refused STARTTLS");
        if (dialog.hasUnreadBytes())
            throw DialogError("The server sent data before the secure connection began");
        dialog.socket().setReceiveTimeout(toTimespan(timeLeft(stepDeadline())));
        dialog.socket().setSendTimeout(toTimespan(timeLeft(stepDeadline())));
        Poco::Net::SecureStreamSocket secure = Poco::Net::SecureStreamSocket::attach(
            dialog.socket(), mail.server, makeContext(item.security, options_.extraCaFile));
        dialog.setSocket(secure);
    } else if (!item.security.allowPlainText) {
        throw DialogError("The server does not offer STARTTLS");
    }

    // Greet again after the upgrade (RFC 3207 section 4.2).
    reply = dialog.command("EHLO " + localName, stepDeadline());
    expect(reply, positive(reply), "The server refused the greeting");
    if (!mail.userName.empty()) {
        // AUTH LOGIN: the user name answers the first challenge and the
        // password the second, whatever the server's prompts say (they
        // differ between servers).
        reply = dialog.command("AUTH LOGIN", stepDeadline());
        expect(reply, reply.code == 334, "The server does not accept AUTH LOGIN");
        reply = dialog.command(base64(mail.userName), stepDeadline());
        expect(reply, reply.code == 334, "Login failed");
        reply = dialog.command(base64(mail.password), stepDeadline());
        expect(reply, reply.code == 235, "Login failed");
    }
    reply = dialog.command("MAIL FROM:" + pathOf(mail.userName), stepDeadline());
    expect(reply, positive(reply), "The server refused the sender");
    for (const std::string& recipient : splitRecipients(mail.recipient)) {
        reply = dialog.command("RCPT TO:" + pathOf(recipient), stepDeadline());
        expect(reply, positive(reply), "The server refused a recipient");
    }
    reply = dialog.command("DATA", stepDeadline());
    expect(reply, reply.code == 354, "The server refused the mail");
    // The message may take longer than one reply, but not past the mail's
    // deadline.
    dialog.sendAll(text.str(), mailDeadline);
    reply = dialog.read(stepDeadline());
    expect(reply, positive(reply), "The server refused the mail");
    try {
        dialog.command("QUIT", stepDeadline());
    } catch (const DialogError&) {
        // The mail is accepted; how the server says goodbye does not matter.
    }
}

}  // namespace QVLib::Network
