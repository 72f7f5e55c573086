// Small HTTP servers on 127.0.0.1 in the test's own event loop: each answers
// every request with one fixed response and closes, as the ports a scan
// meets would (a recorder, a web page, a login challenge); or answers and
// keeps the connection open for more, or accepts and never answers.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include "support/ReservedPorts.h"

namespace QVTest {

class LocalResponders {
  public:
    // Servers on `count` consecutive ports; base() is the first. The ports
    // are held first, so no other test's server sits among them.
    explicit LocalResponders(int count) : reserved_(count) {
        if (!reserved_.ok()) return;
        base_ = reserved_.first();
        for (int i = 0; i < count; ++i) {
            auto server = std::make_unique<QTcpServer>();
            const int port = base_ + i;
            if (!reserved_.release(port) ||
                !server->listen(QHostAddress::LocalHost, static_cast<quint16>(port))) {
                servers_.clear();
                return;
            }
            servers_.push_back(std::move(server));
        }
        for (size_t i = 0; i < servers_.size(); ++i) {
            QTcpServer* server = servers_[i].get();
            const int port = base_ + static_cast<int>(i);
            QObject::connect(server, &QTcpServer::newConnection, server, [this, server, port] {
                while (QTcpSocket* socket = server->nextPendingConnection()) {
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, port] {
                        if (!socket->readAll().contains("\r\n") || silent_.count(port) != 0) return;
                        socket->write(responses_[port]);
                        if (keptOpen_.count(port) == 0) socket->disconnectFromHost();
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
    // A 404 page at base() + index, the connection kept open for more
    // requests (HTTP/1.1 keep-alive), whatever the client asked for.
    void answerAndKeepOpen(int index) {
        const QByteArray body = "<html>Not here</html>";
        responses_[base_ + index] = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: " +
                                    QByteArray::number(body.size()) + "\r\n\r\n" + body;
        keptOpen_.insert(base_ + index);
    }
    // The server at base() + index accepts and never answers.
    void neverAnswer(int index) { silent_.insert(base_ + index); }
    // Stops listening at base() + index: the port refuses, and stays held.
    void close(int index) {
        servers_.at(static_cast<size_t>(index))->close();
        reserved_.reserve(base_ + index);
    }

  private:
    ReservedPorts reserved_;
    std::vector<std::unique_ptr<QTcpServer>> servers_;
    std::map<int, QByteArray> responses_;
    std::set<int> keptOpen_;
    std::set<int> silent_;
    int base_ = 0;
};

inline constexpr const char* kRecorderChallenge = "WWW-Authenticate: Basic realm=\"Velmora Secure Area\"";

}  // namespace QVTest
