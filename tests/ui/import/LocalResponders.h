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
    // Stops listening at base() + index: the port refuses, and stays held.
    void close(int index) {
        servers_.at(static_cast<size_t>(index))->close();
        reserved_.reserve(base_ + index);
    }

  private:
    ReservedPorts reserved_;
    std::vector<std::unique_ptr<QTcpServer>> servers_;
    std::map<int, QByteArray> responses_;
    int base_ = 0;
};

inline constexpr const char* kRecorderChallenge = "WWW-Authenticate: Basic realm=\"Velmora Secure Area\"";

}  // namespace QVTest
