#include "bridge/loaders/QVUdpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <atomic>
#include <cerrno>
#include <string>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"

namespace Bridge {

namespace {

std::atomic<int> evenPortCounter{QVUdpSocket::kFirstEvenPort};

int nextEvenPort() {
    int current = evenPortCounter.load();
    for (;;) {
        const int base = current > QVUdpSocket::kLastEvenPort ? QVUdpSocket::kFirstEvenPort : current;
        if (evenPortCounter.compare_exchange_weak(current, base + 2)) return base + 2;
    }
}

}  // namespace

QVUdpSocket::QVUdpSocket() = default;

QVUdpSocket::~QVUdpSocket() {
    stop();
}

int QVUdpSocket::bindTo(int port) {
    stop();
    // The socket is made and bound here so that the system's error number
    // of a failed bind can be reported.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return errno;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (port < 0 || port > 65535 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = port < 0 || port > 65535 ? EINVAL : errno;
        ::close(fd);
        return error;
    }
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->setSocketDescriptor(fd, QAbstractSocket::BoundState)) {
        ::close(fd);
        return EBADF;
    }
    QObject::connect(socket.get(), &QUdpSocket::readyRead, socket.get(), [this] { readPending(); });
    socket_ = std::move(socket);
    return 0;
}

int QVUdpSocket::bindToPort(int port) {
    if (const int error = bindTo(port); error != 0) {
        QVLib::logError(QVLib::LogTag::Bridge, __FILE__, __LINE__,
                        "Could not bind socket (" + std::to_string(error) + ").", nullptr);
        return kBindFailed;
    }
    return 0;
}

int QVUdpSocket::bindToEvenPort(int port) {
    const int chosen = port == 0 ? nextEvenPort() : port;
    if (const int error = bindTo(chosen); error != 0) {
        QVLib::logError(
            __FILE__, __LINE__,
            "Could not bind socket to port " + std::to_string(port) + " (" + std::to_string(error) + ").",
            nullptr);
        return kBindFailed;
    }
    return 0;
}

int QVUdpSocket::port() const {
    return socket_ ? socket_->localPort() : 0;
}

int QVUdpSocket::send(const uint8_t* bytes, int length, const char* address, int port) {
    in_addr parsed{};
    if (address == nullptr || ::inet_pton(AF_INET, address, &parsed) != 1) return -1;
    return sendToIPv4Address(bytes, length, parsed.s_addr, port);
}

int QVUdpSocket::sendToIPv4Address(const uint8_t* bytes, int length, uint32_t address, int port) {
    if (!socket_ || bytes == nullptr || length < 0 || port <= 0 || port > 65535) return -1;
    const qint64 sent = socket_->writeDatagram(reinterpret_cast<const char*>(bytes), length,
                                               QHostAddress(ntohl(address)), static_cast<quint16>(port));
    return sent == length ? 0 : -1;
}

void QVUdpSocket::stop() {
    if (!socket_) return;
    socket_->disconnect();
    socket_->close();
    // A delegate that stops the socket while it is being read: the Qt socket
    // goes once the read returns.
    if (reading_)
        retired_ = std::move(socket_);
    else
        socket_.reset();
}

void QVUdpSocket::readPending() {
    reading_ = true;
    while (socket_ && socket_->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket_->receiveDatagram();
        if (!datagram.isValid()) break;
        bool ok = false;
        const uint32_t sender = datagram.senderAddress().toIPv4Address(&ok);
        if (delegate_ != nullptr && ok)
            delegate_->udpSocketOnRecvData(this, datagram.data(), sender,
                                           static_cast<uint16_t>(datagram.senderPort()));
    }
    reading_ = false;
    retired_.reset();
}

}  // namespace Bridge
