// The error report as the window's menu sends it: posted to the configured
// address (a local server here), never to the maker's site the program's
// log names, with the recent log in its form; a refused post reports why.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include "QVLib/Util/Log.h"
#include "ui/app/DocumentWiring.h"
#include "ui/app/ProgramLog.h"
#include "viewer/log/Logger.h"
#include "viewer/support/AppInformation.h"

namespace {

constexpr int kErrorReportReplyWaitMs = 20000;

TEST(ErrorReport, GoesToTheConfiguredAddressWithTheRecentLog) {
    const QVLib::AutoContainer app =
        Viewer::buildAppInfo({"Trevalo", "1.0", "net.qvision-systems.trevalo",
                              "https://www.qvision-systems.net", "support@qvision-systems.net"});
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::shared_ptr<Viewer::Logger> log = Viewer::Logger::create();
    Ui::installProgramLog(*log, folder.path().toStdString(), Viewer::AppInformation(app.get()));
    QVLib::setLogSink(log->sink());
    QVLib::logError(QVLib::LogTag::Ui, __FILE__, __LINE__, "a line for the report", "marker-4711");

    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
            received += socket->readAll();
            const qsizetype head = received.indexOf("\r\n\r\n");
            if (head < 0) return;
            const QByteArray lengthLine = "content-length: ";
            const qsizetype at = received.toLower().indexOf(lengthLine);
            const qsizetype end = received.indexOf("\r\n", at);
            const int length = received.mid(at + lengthLine.size(), end - at - lengthLine.size()).toInt();
            if (received.size() < head + 4 + length) return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            socket->disconnectFromHost();
        });
    });

    std::optional<QString> result;
    const QUrl address(QStringLiteral("http://127.0.0.1:%1/reports").arg(server.serverPort()));
    Ui::sendErrorReport(*log, address, [&](const QString& error) { result = error; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kErrorReportReplyWaitMs));
    EXPECT_TRUE(result->isEmpty()) << result->toStdString();
    EXPECT_TRUE(received.startsWith("POST /reports HTTP/1.1")) << received.left(200).toStdString();
    EXPECT_TRUE(received.contains("marker-4711"));
    EXPECT_TRUE(received.contains("name=\"product\""));

    // Nobody listening: the reason comes back.
    const quint16 port = server.serverPort();
    server.close();
    result.reset();
    Ui::sendErrorReport(*log, QUrl(QStringLiteral("http://127.0.0.1:%1/reports").arg(port)),
                        [&](const QString& error) { result = error; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kErrorReportReplyWaitMs));
    EXPECT_FALSE(result->isEmpty());
    QVLib::setLogSink(nullptr);
}

}  // namespace
