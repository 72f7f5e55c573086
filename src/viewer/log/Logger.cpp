#include "viewer/log/Logger.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "QVLib/Util/Redact.h"
#include "viewer/support/CommonStrings.h"

namespace Viewer {

const char* const Logger::kFormBoundary = "----VelmoraFormBoundary5bbFCDUjBx7EW8wZ";

namespace {

QString readUtf8(const QString& path, bool* ok = nullptr) {
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    if (ok != nullptr) *ok = opened;
    return opened ? QString::fromUtf8(file.readAll()) : QString();
}

// The greatest name (so the newest, as the names carry their date) of the
// files in `folder` that begin with `prefix` and end in ".crash".
QString newestCrashReport(const std::string& folder, const std::string& prefix) {
    if (folder.empty()) return {};
    QString newest;
    const QString start = QString::fromStdString(prefix);
    for (const QString& name : QDir(QString::fromStdString(folder)).entryList(QDir::Files))
        if (name.startsWith(start) && name.endsWith(".crash") && name > newest) newest = name;
    return newest;
}

// The running kernel's version as "major.minor.patch".
QString osVersion() {
    struct utsname u {};
    if (::uname(&u) != 0) return "0.0.0";
    const QRegularExpressionMatch m =
        QRegularExpression(R"(^(\d+)(?:\.(\d+))?(?:\.(\d+))?)").match(QString::fromUtf8(u.release));
    auto part = [&m](int i) { return m.captured(i).isEmpty() ? QString("0") : m.captured(i); };
    return part(1) + "." + part(2) + "." + part(3);
}

QString redacted(const QString& text) {
    return QString::fromStdString(QVLib::Util::redact(text.toStdString()));
}

}  // namespace

std::function<void(const std::string&)> syslogSocketWriter(std::string socketPath, std::string tag) {
    return [socketPath = std::move(socketPath), tag = std::move(tag)](const std::string& line) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (socketPath.size() >= sizeof address.sun_path) return;
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        const std::string datagram = "<11>" + tag + ": " + line;  // facility user (1), severity error (3)
        (void)::sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::close(fd);
    };
}

std::shared_ptr<Logger> Logger::create() {
    return std::shared_ptr<Logger>(new Logger());
}

std::shared_ptr<QVLib::DefaultLogSink> Logger::makeSink(QVLib::DefaultLogSink::SystemLogWriter systemLog) {
    return std::make_shared<QVLib::DefaultLogSink>(QVLib::DefaultLogSink::Clock{}, std::move(systemLog));
}

void Logger::setSink(std::shared_ptr<QVLib::DefaultLogSink> sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
}

std::shared_ptr<QVLib::DefaultLogSink> Logger::sink() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sink_;
}

void Logger::setReportSettings(ReportSettings s) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = std::move(s);
}

ReportSettings Logger::settings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

void Logger::log(QVLib::LogLevel level, QVLib::LogTag tag, const char* file, int line, const QString& message,
                 const QString& comment) {
    QVLib::logAt(level, tag, file, line, message.toStdString(), comment.toStdString());
}

void Logger::logError(const char* file, int line, const QString& message, const QString& comment) {
    QVLib::logError(file, line, message.toStdString(), comment.toStdString());
}

void Logger::logErrorInt(const char* file, int line, const QString& message, int comment) {
    QVLib::logError(file, line, message.toStdString(), comment);
}

void Logger::logException(const char* file, int line, const std::exception& ex, const QString& comment) {
    QVLib::logError(file, line, std::string("ex: ") + ex.what(), comment.toStdString());
}

void Logger::logException(QVLib::LogTag tag, const char* file, int line, const std::exception& ex,
                          const QString& comment) {
    QVLib::logError(tag, file, line, std::string("ex: ") + ex.what(), comment.toStdString());
}

QString Logger::excerpt(const QString& text, qsizetype maxChars) {
    if (text.size() <= maxChars) return text;
    qsizetype cut = std::max<qsizetype>(maxChars, 0);
    if (cut > 0 && text.at(cut - 1).isHighSurrogate()) --cut;
    return text.left(cut) + QString::fromUtf8("\u2026 (%1 more characters)").arg(text.size() - cut);
}

void Logger::alertError(const char* file, int line, QVLib::Container* container, const QString& title,
                        const QString& fullMessage, const QString& fullComment, const QString& url) {
    const QString message = excerpt(fullMessage);
    const QString comment = excerpt(fullComment);
    logAlert(file, line, title, message, comment);
    std::shared_ptr<LoggerDelegate> delegate;
    AlertPanel panel;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delegate = delegate_;
        panel = panel_;
    }
    if (delegate && delegate->loggerAlert(container, title, message, comment, url)) return;
    if (!panel) return;
    panel(title, message, localized("Report error", "Logger"), CommonStrings::closeButton(),
          [log = weak_from_this()](bool report) {
              const std::shared_ptr<Logger> self = log.lock();
              if (report && self) self->sendSupportEmail();
          });
}

void Logger::logAlert(const char* file, int line, const QString& title, const QString& message,
                      const QString& comment) {
    QVLib::logError(QVLib::LogTag::Viewer, file, line, ("alert: " + title).toStdString(),
                    (excerpt(message) + " + " + excerpt(comment)).toStdString());
}

void raiseAlert(Logger* log, const char* file, int line, QVLib::Container* container, const QString& title,
                const QString& message, const QString& comment, const QString& url) {
    if (log != nullptr)
        log->alertError(file, line, container, title, message, comment, url);
    else
        Logger::logAlert(file, line, title, message, comment);
}

QString Logger::diagnosticsMessages() const {
    const std::shared_ptr<QVLib::DefaultLogSink> buffer = sink();
    if (!buffer) return {};
    QString text;
    for (const std::string& line : buffer->recentLines()) text += QString::fromStdString(line) + "\n";
    return text;
}

QString Logger::shortFileName(const char* path) {
    if (path == nullptr) return {};
    const char* slash = std::strrchr(path, '/');
    return QString::fromUtf8(slash != nullptr ? slash + 1 : path);
}

QString Logger::errorReport() const {
    const ReportSettings s = settings();
    QString report = diagnosticsMessages();
    bool readable = false;
    const QString serverLog =
        s.serverErrorLog.empty() ? QString() : readUtf8(QString::fromStdString(s.serverErrorLog), &readable);
    if (readable) {
        const QStringList lines = serverLog.split(u'\n');
        report += "\n\nServer logs:";
        const qsizetype from = std::max<qsizetype>(0, lines.size() - static_cast<qsizetype>(kServerLogLines));
        for (qsizetype i = from; i < lines.size(); ++i) report += "\r\n" + lines[i];
    }
    const QString crash = newestCrashReport(s.serverCrashFolder, s.serverCrashPrefix);
    if (!crash.isEmpty())
        report += "\n\nServer crash report: " + crash + "\r\n" +
                  readUtf8(QString::fromStdString(s.serverCrashFolder) + "/" + crash) + "\r\n";
    return redacted(report);
}

QUrl Logger::supportMailUrl() const {
    const ReportSettings s = settings();
    QString body = errorReport();
    if (!body.isEmpty())
        body = "\n\n" + localized("Here are the most recent log messages:", "Logger") + "\n" + body;
    body.replace("&", "_AMP_");
    const QString subject = QString::fromStdString(s.productName);
    // Each field is percent-encoded on its own, so a "&", "?" or "#" in the
    // subject or the report cannot start another field of the link.
    const QString link = "mailto:" + QString::fromStdString(s.supportEmail) +
                         "?subject=" + QString::fromUtf8(QUrl::toPercentEncoding(subject)) +
                         "&body=" + QString::fromUtf8(QUrl::toPercentEncoding(body));
    return QUrl(link, QUrl::StrictMode);
}

void Logger::sendSupportEmail() {
    std::function<void(const QUrl&)> opener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        opener = opener_;
    }
    const QUrl url = supportMailUrl();
    if (opener)
        opener(url);
    else
        QVLib::logError(QVLib::LogTag::Viewer, __FILE__, __LINE__, "no mail program to open", "support mail");
}

std::optional<SupportForm> Logger::postErrorReportRequest() const {
    const ReportSettings s = settings();
    if (s.supportFormUrl.isEmpty() || !s.supportFormUrl.isValid()) return std::nullopt;
    QString report = errorReport();
    const QString crash = newestCrashReport(s.clientCrashFolder, s.clientCrashPrefix);
    if (!crash.isEmpty()) {
        const QString path = QString::fromStdString(s.clientCrashFolder) + "/" + crash;
        report += "\n\nClient crash report: " + path + "\r\n" + redacted(readUtf8(path)) + "\r\n";
    }
    const QString name = QString::fromStdString(s.productName);
    const std::pair<const char*, QString> parts[] = {
        {"product", name},   {"productVersion", QString::fromStdString(s.productVersion)},
        {"os", "Linux"},     {"osVersion", osVersion()},
        {"userAgent", name}, {"log", report},
    };
    SupportForm form;
    for (const auto& [partName, value] : parts) {
        form.body += QByteArray("--") + kFormBoundary + "\r\n";
        form.body += QByteArray("Content-Disposition: form-data; name=\"") + partName + "\"\r\n\r\n";
        form.body += value.toUtf8() + "\r\n";
    }
    form.body += QByteArray("--") + kFormBoundary + "--";
    form.request.setUrl(s.supportFormUrl);
    form.request.setTransferTimeout(kSupportFormTimeoutMs);
    form.request.setHeader(QNetworkRequest::ContentTypeHeader,
                           QByteArray("multipart/form-data; boundary=") + kFormBoundary);
    return form;
}

QNetworkReply* Logger::postErrorReport(QNetworkAccessManager& manager) const {
    auto form = postErrorReportRequest();
    if (!form) {
        QVLib::logWarning(QVLib::LogTag::Viewer, __FILE__, __LINE__, "no support form address",
                          "error report not sent");
        return nullptr;
    }
    return manager.post(form->request, form->body);
}

void Logger::setDelegate(std::shared_ptr<LoggerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

void Logger::setAlertPanel(AlertPanel panel) {
    std::lock_guard<std::mutex> lock(mutex_);
    panel_ = std::move(panel);
}

void Logger::setUrlOpener(std::function<void(const QUrl&)> opener) {
    std::lock_guard<std::mutex> lock(mutex_);
    opener_ = std::move(opener);
}

}  // namespace Viewer
