// Qt's messages on the viewer's console. Text from a recorder or a camera
// (a camera's name above all) reaches qInfo and qWarning, and a terminal
// obeys the control characters in what it prints: an ESC sequence may
// retitle or rewrite the terminal, a line break forge a line of its own. The
// console gets every message with its control characters written as the
// error log writes them ("\n", "\x1b", "\u009b"), one line per message.
//
// Threads: the handler runs on whichever thread logs; each line is one write.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace Platform {

// Installs the handler for the whole process (before QApplication, so its
// own messages go through it too).
void installConsoleMessageHandler();

// The line the handler writes for a message, without its line break: Qt's
// message pattern (QT_MESSAGE_PATTERN) applied, then escaped.
QByteArray consoleLine(QtMsgType type, const QMessageLogContext& context, const QString& message);

// A text for the console (UTF-8), control characters escaped.
QByteArray consoleText(const QString& text);

}  // namespace Platform
