// The viewer's log and alert sink, one per viewer context.
//
// The log keeps a DefaultLogSink (one line per call, the newest 50 kept, each
// written to the system log); the program makes it the sink every log call of
// the process ends in, the core's included. From those lines, the recorder
// service's error log and the newest crash reports the log assembles an error
// report, which the user may send as a mail or, only when asked, post as a
// support form. The whole report passes through the redaction helper before
// it leaves the log. Alerts go to the delegate (the document window) when it
// handles them, otherwise to an alert panel that offers to report the error.
//
// The line writers (log, logError, logException) are static: they write
// through the core's log call, like every other line of the process.
// Everything else belongs to one Logger, which whoever raises alerts or
// reports errors is handed (the viewer context's).
//
// Threads: any thread may log and raise an alert; the delegate, the panel
// and the URL opener are called on the alerting thread.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include "QVLib/Util/LogLevel.h"
#include "QVLib/Util/LogSink.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace QVLib {
class Container;
}

namespace Viewer {

class LoggerDelegate {
  public:
    virtual ~LoggerDelegate() = default;
    // Shows an alert; false when this delegate does not handle alerts.
    virtual bool loggerAlert(QVLib::Container* container, const QString& title, const QString& message,
                             const QString& comment, const QString& url) = 0;
};

// Where the error report and the support form come from and go to.
struct ReportSettings {
    std::string serverErrorLog;     // the recorder service's error log
    std::string serverCrashFolder;  // crash reports of the recorder service
    std::string serverCrashPrefix;  // their names: prefix ... ".crash"
    std::string clientCrashFolder;  // crash reports of the viewer
    std::string clientCrashPrefix;
    std::string supportEmail;  // the mail link's address
    QUrl supportFormUrl;       // the support form's address; empty: none
    // The program: the mail's subject and the form's product ("<name>
    // <version>", the record's friendly name) and version.
    std::string productName;
    std::string productVersion;
};

class Logger;

// Raises the alert on `log` (Logger::alertError); without a log, only the
// alert's line is written.
void raiseAlert(Logger* log, const char* file, int line, QVLib::Container* container, const QString& title,
                const QString& message, const QString& comment, const QString& url);

// A system-log writer that sends each line as one RFC 3164 datagram
// ("<11>tag: line", facility user, severity error) to a Unix datagram socket
// such as /dev/log. Lines are dropped when the socket is missing.
std::function<void(const std::string&)> syslogSocketWriter(std::string socketPath, std::string tag);

// The support form: its request and multipart/form-data body.
struct SupportForm {
    QNetworkRequest request;
    QByteArray body;
};

class Logger : public std::enable_shared_from_this<Logger> {
  public:
    // Always shared: an alert panel answered later reaches the log only
    // while it lives.
    static std::shared_ptr<Logger> create();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    static constexpr std::size_t kServerLogLines = 300;
    // The most characters of an alert's message or comment that are shown
    // and logged: a reply that is not what was expected may be megabytes.
    static constexpr qsizetype kMaxAlertTextChars = 1000;
    static constexpr int kSupportFormTimeoutMs = 60000;
    static const char* const kFormBoundary;

    // A sink that writes each line to the system log through `systemLog`
    // (syslog(3) when empty) and keeps the newest.
    static std::shared_ptr<QVLib::DefaultLogSink> makeSink(
        QVLib::DefaultLogSink::SystemLogWriter systemLog = {});
    // The sink whose buffered lines the error report quotes; none: the
    // report has no log lines. The program points the core's log at it.
    void setSink(std::shared_ptr<QVLib::DefaultLogSink> sink);
    std::shared_ptr<QVLib::DefaultLogSink> sink() const;
    void setReportSettings(ReportSettings settings);

    // A line at a level, tagged with its component (QVLib/Util/LogLevel.h).
    static void log(QVLib::LogLevel level, QVLib::LogTag tag, const char* file, int line,
                    const QString& message, const QString& comment);
    // Untagged error lines, as QVLib::logError writes them.
    static void logError(const char* file, int line, const QString& message, const QString& comment);
    static void logErrorInt(const char* file, int line, const QString& message, int comment);
    static void logException(const char* file, int line, const std::exception& ex, const QString& comment);
    // "ex: <what>" at error level, tagged.
    static void logException(QVLib::LogTag tag, const char* file, int line, const std::exception& ex,
                             const QString& comment);
    // `text` as it is when it has at most `maxChars` characters; otherwise
    // its first ones (never half of a surrogate pair) and how many more
    // there were.
    static QString excerpt(const QString& text, qsizetype maxChars = kMaxAlertTextChars);
    // Logs "alert: title + message + comment", then alerts the delegate or
    // shows the panel; the message and the comment are cut to excerpts.
    void alertError(const char* file, int line, QVLib::Container* container, const QString& title,
                    const QString& message, const QString& comment, const QString& url);
    // Only the line alertError writes.
    static void logAlert(const char* file, int line, const QString& title, const QString& message,
                         const QString& comment);

    // The buffered lines, oldest first, each followed by "\n".
    QString diagnosticsMessages() const;
    static QString shortFileName(const char* path);
    // The error report, redacted.
    QString errorReport() const;
    // The mail link of the support mail (subject: the friendly name).
    QUrl supportMailUrl() const;
    // Opens the support mail through the URL opener (see setUrlOpener).
    void sendSupportEmail();
    // The support form, not sent; none without a support form address.
    std::optional<SupportForm> postErrorReportRequest() const;
    // Posts the support form; the reply belongs to the caller's manager.
    QNetworkReply* postErrorReport(QNetworkAccessManager& manager) const;

    void setDelegate(std::shared_ptr<LoggerDelegate> delegate);

    // The panel shown for an alert without a delegate: title, message, the
    // default ("Report error") and second (close) button texts, and the
    // answer (true for the default button). The user interface sets it.
    using AlertPanel =
        std::function<void(const QString& title, const QString& message, const QString& reportButton,
                           const QString& closeButton, std::function<void(bool report)> answer)>;
    void setAlertPanel(AlertPanel panel);
    // Opens a mail link (the user interface sets the desktop's opener).
    void setUrlOpener(std::function<void(const QUrl&)> opener);

  private:
    Logger() = default;
    ReportSettings settings() const;

    mutable std::mutex mutex_;
    std::shared_ptr<QVLib::DefaultLogSink> sink_;
    ReportSettings settings_;
    std::shared_ptr<LoggerDelegate> delegate_;
    AlertPanel panel_;
    std::function<void(const QUrl&)> opener_;
};

}  // namespace Viewer
