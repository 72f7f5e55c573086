// Small HTTP servers on 127.0.0.1 in the test's own event loop: each answers
// every request with one fixed response and closes, as the ports a scan
// meets would (a recorder, a web page, a login challenge).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace QVTest {

class LocalResponders {
  public:
    // Servers on `count` consecutive ports; base() is the first.
    explicit LocalResponders(int count) {
        for (int attempt = 0; attempt < 50 && servers_.empty(); ++attempt) {
            auto first = std::make_unique<QTcpServer>();
            if (!first->listen(QHostAddress::LocalHost, 0)) continue;
            base_ = first->serverPort();
            servers_.push_back(std::move(first));
            for (int i = 1; i < count; ++i) {
                auto next = std::make_unique<QTcpServer>();
                if (base_ + i > 65535 ||
                    !next->listen(QHostAddress::LocalHost, static_cast<quint16>(base_ + i))) {
                    servers_.clear();
                    break;
                }
                servers_.push_back(std::move(next));
            }
        }
        for (size_t i = 0; i < servers_.size(); ++i) {
            QTcpServer* server = servers_[i].get();
            const int port = base_ + static_cast<int>(i);
            QObject::connect(server, &QTcpServer::newConnection, server, [this, server, port] {
                while (QTcpSocket* socket = server->nextPendingConnection()) {
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, port] {
                        if (!socket->readAll().contains("\r\n")) return;
                        socket->write(responses_[port]);
                        socket->disconnectFromHost();
                    });
                    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                }
            });
        }
    }
    bool ok() const { return !servers_.empty(); }
    int base() const { return base_; }

    // The response of the server at base() + index.
    void answer(int index, int status, const std::string& contentType, const std::string& body,
                const std::string& extraHeader = {}) {
        QByteArray r = "HTTP/1.1 " + QByteArray::number(status) +
                       " X\r\nContent-Type: " + QByteArray::fromStdString(contentType) +
                       "\r\nContent-Length: " + QByteArray::number(static_cast<int>(body.size())) +
                       "\r\nConnection: close\r\n";
        if (!extraHeader.empty()) r += QByteArray::fromStdString(extraHeader) + "\r\n";
        responses_[base_ + index] = r + "\r\n" + QByteArray::fromStdString(body);
    }
    // Stops listening at base() + index: the port refuses.
    void close(int index) { servers_.at(static_cast<size_t>(index))->close(); }

  private:
    std::vector<std::unique_ptr<QTcpServer>> servers_;
    std::map<int, QByteArray> responses_;
    int base_ = 0;
};

inline constexpr const char* kRecorderChallenge = "WWW-Authenticate: Basic realm=\"Velmora Secure Area\"";

}  // namespace QVTest
