#include "platform/core/Console.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "QVLib/Util/TextForms.h"

namespace Platform {

namespace {

void writeToConsole(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    QByteArray line = consoleLine(type, context, message);
    line.append('\n');
    // One write per line, so lines of several threads never interleave.
    const char* at = line.constData();
    qsizetype left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, at, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        at += written;
        left -= written;
    }
}

}  // namespace

QByteArray consoleText(const QString& text) {
    // Qt's UTF-8 is well formed: a C1 control is always the pair C2 8x..9F.
    const QByteArray utf8 = text.toUtf8();
    std::string out;
    out.reserve(static_cast<std::size_t>(utf8.size()));
    QVLib::appendEscapedControls(out,
                                 std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

QByteArray consoleLine(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    return consoleText(qFormatLogMessage(type, context, message));
}

void installConsoleMessageHandler() {
    qInstallMessageHandler(&writeToConsole);
}

}  // namespace Platform
