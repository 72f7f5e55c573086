#include "platform/core/Console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtDebug>

#include <cstdio>

namespace {

TEST(Console, ControlCharactersAreWrittenAsTheErrorLogWritesThem) {
    struct Case {
        const char* text;  // UTF-8
        const char* shown;
    };
    const Case cases[] = {
        {"Front door", "Front door"},
        {"K\xc3\xbc"
         "che \xe6\x9d\xb1",
         "K\xc3\xbc"
         "che \xe6\x9d\xb1"},  // not controls
        {"cam\x1b]0;owned\x07", "cam\\x1b]0;owned\\x07"},
        {"cam\x1b[2J\x1b[H", "cam\\x1b[2J\\x1b[H"},
        {"cam\r\nqvviewer: forged\tline", "cam\\r\\nqvviewer: forged\\tline"},
        {"del\x7f c1\xc2\x9b"
         "31m nel\xc2\x85",
         "del\\x7f c1\\u009b31m nel\\u0085"},
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},  // U+00A0 is no control
    };
    for (const Case& c : cases)
        EXPECT_EQ(Platform::consoleText(QString::fromUtf8(c.text)), QByteArray(c.shown)) << c.text;
}

// What reaches stderr while the handler is installed.
class StderrCapture {
  public:
    StderrCapture() {
        path_ = folder_.filePath("stderr").toUtf8();
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        FILE* file = std::fopen(path_.constData(), "w");
        ::dup2(::fileno(file), STDERR_FILENO);
        std::fclose(file);
        previous_ = qInstallMessageHandler(nullptr);
        Platform::installConsoleMessageHandler();
    }
    ~StderrCapture() { restore(); }
    QByteArray text() {
        restore();
        QFile file(QString::fromUtf8(path_));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

  private:
    void restore() {
        if (saved_ < 0) return;
        qInstallMessageHandler(previous_);
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    QTemporaryDir folder_;
    QByteArray path_;
    int saved_ = -1;
    QtMessageHandler previous_ = nullptr;
};

TEST(Console, AHostileCameraNameLogsAsOneLineWithoutTerminalCommands) {
    const QString name =
        QString::fromUtf8("Lobby\x1b]2;pwned\x07\x1b[1A\nqvviewer: recorder data in /tmp/evil\xc2\x9b");
    StderrCapture capture;
    qInfo().noquote() << "sclient" << name;
    qWarning("%s", qPrintable(name));
    const QByteArray out = capture.text();
    ASSERT_EQ(out.count('\n'), 2) << out.constData();
    EXPECT_TRUE(out.endsWith('\n'));
    EXPECT_FALSE(out.contains('\x1b'));
    EXPECT_FALSE(out.contains('\x07'));
    EXPECT_FALSE(out.contains("\xc2\x9b"));
    EXPECT_TRUE(out.startsWith(
        "sclient Lobby\\x1b]2;pwned\\x07\\x1b[1A\\nqvviewer: recorder data in /tmp/evil\\u009b\n"))
        << out.constData();
}

}  // namespace
