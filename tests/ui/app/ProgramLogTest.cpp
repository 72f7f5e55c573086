// The viewer program's log as main() installs it: a line logged anywhere in
// the process reaches the error log file and the error report; the report
// quotes the error log and goes to the support address or the support form;
// an alert without a document window shows the panel with "Report error".

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <fstream>
#include <sstream>
#include <string>

#include "QVLib/Util/Log.h"
#include "platform/widgets/Sheets.h"
#include "ui/app/ProgramLog.h"
#include "viewer/log/Logger.h"
#include "viewer/support/AppInformation.h"

namespace {

using Viewer::Logger;

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ProgramLog : public ::testing::Test {
  protected:
    void SetUp() override {
        const QVLib::AutoContainer app =
            Viewer::buildAppInfo({"Trevalo", "1.0", "net.qvision-systems.trevalo",
                                  "https://www.qvision-systems.net", "support@qvision-systems.net"});
        ASSERT_TRUE(folder_.isValid());
        Ui::installProgramLog(*log_, folder_.path().toStdString(), Viewer::AppInformation(app.get()));
        QVLib::setLogSink(log_->sink());  // as main does
    }
    void TearDown() override { QVLib::setLogSink(nullptr); }
    QTemporaryDir folder_;
    std::shared_ptr<Logger> log_ = Logger::create();
};

TEST_F(ProgramLog, ALoggedLineReachesTheErrorLogAndTheReportWhichHasItsAddresses) {
    QVLib::logError("/src/recorder/Graph.cpp", 42, "camera stopped answering", "Gate");
    const std::string errorLog = folder_.path().toStdString() + "/error.log";
    EXPECT_NE(fileText(errorLog).find("camera stopped answering + Gate"), std::string::npos)
        << fileText(errorLog);

    EXPECT_TRUE(log_->diagnosticsMessages().contains("Graph.cpp(42): camera stopped answering + Gate"));
    const QString report = log_->errorReport();
    ASSERT_TRUE(report.contains("\n\nServer logs:")) << report.toStdString();
    EXPECT_GE(report.count("camera stopped answering + Gate"), 2) << "the buffered line and the error log's";

    const QString mail = log_->supportMailUrl().toString(QUrl::FullyEncoded);
    EXPECT_TRUE(mail.startsWith("mailto:support@qvision-systems.net?subject=")) << mail.toStdString();
    EXPECT_TRUE(mail.contains("camera%20stopped%20answering")) << "the mail carries no log";
    const auto form = log_->postErrorReportRequest();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->request.url().toString(),
              "https://www.qvision-systems.net/store/index.php/support/createTicket");
    EXPECT_TRUE(form->body.contains("camera stopped answering"));
}

TEST_F(ProgramLog, AnAlertWithoutADocumentShowsThePanelThatOffersTheReport) {
    QWidget window;
    window.resize(480, 320);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 5000));
    log_->alertError(__FILE__, __LINE__, nullptr, "Login failed", "The recorder refused the password.", "",
                     "");
    auto* box = qobject_cast<QMessageBox*>(Platform::openSheetOf(&window));
    ASSERT_NE(box, nullptr) << "no alert panel";
    EXPECT_TRUE(box->text().contains("The recorder refused the password.") ||
                box->informativeText().contains("The recorder refused the password."));
    QAbstractButton* report = nullptr;
    QAbstractButton* close = nullptr;
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == "Report error") report = b;
        if (b->text() == "Close") close = b;
    }
    EXPECT_NE(report, nullptr);
    ASSERT_NE(close, nullptr);
    QPointer<QMessageBox> guard(box);
    close->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return guard.isNull() || !guard->isVisible(); }, 5000));
}

}  // namespace
