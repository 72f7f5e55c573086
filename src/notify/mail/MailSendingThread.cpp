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
#include <Poco/Net/SMTPClientSession.h>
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

bool isRawPicture(int32_t type) {
    return type == VideoSample::kRgb24 || type == VideoSample::kBgra32 || type == VideoSample::kArgb32 ||
           type == VideoSample::kGray;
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

class Session : public Poco::Net::SMTPClientSession {
  public:
    using SMTPClientSession::SMTPClientSession;
    using SMTPClientSession::socket;
};

std::string base64(const std::string& text) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder.rdbuf()->setLineLength(0);
    encoder << text;
    encoder.close();
    return out.str();
}

// AUTH LOGIN: the user name answers the first challenge and the password the
// second, whatever the server's prompts say (they differ between servers).
void loginWithAuthLogin(Session& session, const std::string& user, const std::string& password) {
    std::string reply;
    int status = session.sendCommand("AUTH LOGIN", reply);
    if (status != 334) throw Poco::Net::SMTPException("The server does not accept AUTH LOGIN", reply, status);
    status = session.sendCommand(base64(user), reply);
    if (status != 334) throw Poco::Net::SMTPException("Login failed", reply, status);
    status = session.sendCommand(base64(password), reply);
    if (status != 235) throw Poco::Net::SMTPException("Login failed", reply, status);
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
    if (picture && isRawPicture(picture->getType())) {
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

MailSendingThread::MailSendingThread(Options options) : options_(std::move(options)) {
    initTls();
    thread_ = std::thread([this] { run(); });
}

MailSendingThread::~MailSendingThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

int MailSendingThread::addMail(const Item& item) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(item);
        pending_.back().result = kResultSent;
        pending_.back().errorText.clear();
    }
    wake_.notify_one();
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
        }
        sendOne(item);
        // Each item carries itself to the owner's thread; nothing there
        // refers back to this object, which may be gone by then.
        auto deliver = [item = std::move(item)] {
            if (item.callback) item.callback->onMailResult(item);
            if (const auto legacy = item.message.callback.lock()) legacy->mailResult(item.result);
        };
        if (options_.post)
            options_.post(std::move(deliver));
        else
            deliver();
    }
}

void MailSendingThread::sendOne(Item& item) {
    const MailMessage& mail = item.message;
    try {
        Poco::Net::MailMessage message;
        compose(mail, message);
        refuseLineBreaks(mail.server, "the server");
        refuseLineBreaks(mail.password, "the password");

        Poco::Net::StreamSocket socket;
        socket.connect(Poco::Net::SocketAddress(mail.server, static_cast<Poco::UInt16>(mail.port & 0xFFFF)),
                       toTimespan(options_.connectTimeout));
        Session session(socket);
        session.setTimeout(toTimespan(options_.replyTimeout));
        socket.setSendTimeout(toTimespan(options_.replyTimeout));
        session.open();

        const std::string localName = Poco::Net::DNS::hostName();
        std::string reply;
        int status = session.sendCommand("EHLO", localName, reply);
        if (status / 100 != 2) throw Poco::Net::SMTPException("EHLO refused", reply, status);

        // RFC 3207: STARTTLS when the server offers it; the certificate must
        // verify and name the server unless the account accepts it as is.
        if (offersStartTls(reply)) {
            status = session.sendCommand("STARTTLS", reply);
            if (status != 220) throw Poco::Net::SMTPException("STARTTLS refused", reply, status);
            Poco::Net::DialogSocket& dialog = session.socket();
            Poco::Net::SecureStreamSocket secure = Poco::Net::SecureStreamSocket::attach(
                dialog, mail.server, makeContext(item.security, options_.extraCaFile));
            dialog = secure;
            session.setTimeout(toTimespan(options_.replyTimeout));
        } else if (!item.security.allowPlainText) {
            throw Poco::Net::SMTPException("The server does not offer STARTTLS");
        }

        // Greet again after the upgrade (RFC 3207 section 4.2).
        status = session.sendCommand("EHLO", localName, reply);
        if (status / 100 != 2) throw Poco::Net::SMTPException("EHLO refused", reply, status);
        if (!mail.userName.empty()) loginWithAuthLogin(session, mail.userName, mail.password);
        session.sendMessage(message);
        session.close();
        item.result = kResultSent;
        item.errorText.clear();
    } catch (const Poco::Exception& e) {
        item.result = kResultFailed;
        item.errorText = e.displayText();
        logError(__FILE__, __LINE__, "mail not sent: " + item.errorText, mail.server);
    } catch (const std::exception& e) {
        item.result = kResultFailed;
        item.errorText = std::string("Internal Error: ") + e.what();
        logError(__FILE__, __LINE__, "mail not sent: " + item.errorText, mail.server);
    }
}

}  // namespace QVLib::Network
