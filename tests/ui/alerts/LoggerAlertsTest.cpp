#include "ui/alerts/LoggerAlerts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include "platform/widgets/Sheets.h"
#include "support/Screenshot.h"
#include "viewer/log/Logger.h"

namespace {

QAbstractButton* buttonNamed(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return b;
    return nullptr;
}

TEST(LoggerAlerts, AnAlertWithoutDelegateIsShownOnTheActiveWindowAndReportErrorOpensTheMail) {
    const std::shared_ptr<Viewer::Logger> log = Viewer::Logger::create();
    log->setSink(Viewer::Logger::makeSink([](const std::string&) {}));
    Ui::installLoggerAlerts(*log);
    QUrl opened;
    log->setUrlOpener([&](const QUrl& url) { opened = url; });  // no mail program in tests

    QWidget window;
    window.setWindowTitle("Viewer");
    window.resize(640, 400);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 5000))
        << "platform " << qPrintable(QApplication::platformName());

    for (const char* choice : {"Close", "Report error"}) {
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 5000));
        log->alertError("/v/Client.cpp", 5, nullptr, "Login failed", "The camera refused the password.", "",
                        "");
        auto* box = qobject_cast<QMessageBox*>(Platform::openSheetOf(&window));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box, 5000));
        if (QByteArray(choice) == "Close") {
            QString path;
            const QImage picture = QVTest::saveScreenshot(*box, "logger_alert", &path);
            std::printf("alert picture: %s\n", qPrintable(path));
            ASSERT_FALSE(picture.isNull());
            // The title and the message are drawn as text: dark pixels on the
            // light dialog, in its upper part.
            EXPECT_GT(QVTest::darkPixels(picture, QRect(0, 0, picture.width(), picture.height() / 2)), 100);
            // The background is the light window colour of the default style.
            EXPECT_GT(qGray(picture.pixel(picture.width() - 3, 3)), 150);
        }
        QPointer<QMessageBox> guard(box);
        buttonNamed(box, choice)->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(guard.isNull());
    }
    EXPECT_EQ(opened.scheme(), "mailto") << "only Report error opens the mail";
}

}  // namespace
