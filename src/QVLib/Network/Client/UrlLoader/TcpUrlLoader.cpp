#include "QVLib/Network/Client/UrlLoader/TcpUrlLoader.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include <stdexcept>

#include "QVLib/Network/Asio/CloseOnExec.h"
#include "QVLib/Util/Log.h"

namespace QVLib::Network::Client {

namespace {

const std::string kNoText;
const std::map<std::string, std::string> kEmptyHeaders;

boost::asio::io_context& tcpContextOf(const BoostIoServicePtr& ioService) {
    if (!ioService) throw std::invalid_argument("delegate");
    return *ioService;
}

}  // namespace

TcpUrlLoader::TcpUrlLoader(IUrlLoaderDelegatePtr delegate, BoostIoServicePtr ioService, int id,
                           void* userData, int inactivitySeconds, std::chrono::milliseconds tickPeriod)
    : delegate_(delegate),
      id_(id),
      userData_(userData),
      tickSwitch_(inactivitySeconds / kSecondsPerTick),
      ioService_(std::move(ioService)),
      socket_(tcpContextOf(ioService_)),
      resolver_(*ioService_),
      receiveBuffer_(kReceiveBufferMaxSize, kReceiveBufferMinFree, kReceiveBufferInitialSize),
      tick_(tickPeriod, kMaxSilentTicks) {
    if (!delegate) throw std::invalid_argument("delegate");
}

TcpUrlLoader::~TcpUrlLoader() {
    close();
}

const std::string& TcpUrlLoader::getMultipartBoundary() const {
    return kNoText;
}

const std::map<std::string, std::string>& TcpUrlLoader::getResponseHeaders() const {
    return kEmptyHeaders;
}

int TcpUrlLoader::getLocalEndpoint(std::string& address, int& port) const {
    const tcp::endpoint endpoint = socket_.local_endpoint();  // throws "local_endpoint" when not connected
    address = endpoint.address().to_string();
    port = endpoint.port();
    return 0;
}

void TcpUrlLoader::connect(const std::string& host, int port) {
    if (closed_) return;
    auto self = shared_from_this();
    resolver_.async_resolve(
        tcp::v4(), host, std::to_string(port), tcp::resolver::address_configured,
        [this, self](const boost::system::error_code& error, const tcp::resolver::results_type& results) {
            if (closed_) return;
            if (error) {
                fail("could not resolve address", error);
                close();
                return;
            }
            boost::asio::async_connect(
                socket_, results,
                [this, self](const boost::system::error_code& connectError, const tcp::endpoint&) {
                    if (closed_) return;
                    if (connectError) {
                        fail("could not connect", connectError);
                        close();
                        return;
                    }
                    Network::setCloseOnExec(socket_);
                    const IUrlLoaderDelegatePtr delegate = delegate_.lock();
                    if (delegate) delegate->urlLoaderConnected(self);
                    if (!closed_) readSome();
                });
        });
}

void TcpUrlLoader::fail(const char* message, const boost::system::error_code& error) {
    QVLib::logError(__FILE__, __LINE__, message, error);
    const IUrlLoaderDelegatePtr delegate = delegate_.lock();
    if (delegate) delegate->urlLoaderFailed(shared_from_this(), error);
}

void TcpUrlLoader::readSome() {
    if (receiveBuffer_.getFreeSize() == 0) {
        // The delegate has not consumed what it was given: failing is better
        // than dropping bytes of the stream without notice.
        fail("receive buffer full", make_error_code(boost::system::errc::no_buffer_space));
        close();
        return;
    }
    // Everything read has been consumed: the next read gets the whole
    // buffer again rather than what lies behind the consumed bytes (a read
    // that fills a short room is followed at once by another system call).
    if (receiveBuffer_.isEmpty()) receiveBuffer_.clear();
    auto self = shared_from_this();
    socket_.async_read_some(
        boost::asio::buffer(receiveBuffer_.getWritePointer(), receiveBuffer_.getFreeSize()),
        [this, self](const boost::system::error_code& error, std::size_t bytes) { onRead(error, bytes); });
}

void TcpUrlLoader::onRead(const boost::system::error_code& error, std::size_t bytes) {
    tick_.noteActivity();
    if (closed_) return;
    // The delegate went without closing us: nobody reads what comes.
    if (delegate_.expired()) {
        close();
        return;
    }
    if (!error) {
        if (bytes > 0 && receiveBuffer_.commitWrite(bytes) != QVLib::CircularBuffer::kOk) {
            fail("receive buffer full", make_error_code(boost::system::errc::no_buffer_space));
            close();
            return;
        }
        const IUrlLoaderDelegatePtr delegate = delegate_.lock();
        if (delegate) delegate->urlLoaderReceivedData(shared_from_this());
        if (!closed_) readSome();
        return;
    }
    if (error == boost::asio::error::eof || error == boost::asio::error::connection_reset) {
        // The owner decides what happens next; writes still go out.
        const IUrlLoaderDelegatePtr delegate = delegate_.lock();
        if (delegate) delegate->urlLoaderComplete(shared_from_this());
        return;
    }
    fail("reading error", error);
    close();
}

int TcpUrlLoader::write(const char* in_buffer, int len) {
    if (!in_buffer || len <= 0 || closed_) return -1;
    writeBuffers_.push_back(std::make_shared<std::vector<uint8_t>>(in_buffer, in_buffer + len));
    // One write on the socket at a time keeps the bytes of two calls apart.
    if (writeBuffers_.size() == 1) sendFront();
    return 0;
}

int TcpUrlLoader::setReceiveLowWatermark(int bytes) {
    if (closed_ || bytes < 1 || !socket_.is_open()) return -1;
    // The readiness the reactor waits for honours the mark (tcp_poll), and
    // a read that has filled the buffer keeps taking what has arrived.
    boost::system::error_code error;
    socket_.set_option(boost::asio::socket_base::receive_low_watermark(bytes), error);
    return error ? -1 : 0;
}

void TcpUrlLoader::sendFront() {
    auto self = shared_from_this();
    std::shared_ptr<std::vector<uint8_t>> buffer = writeBuffers_.front();
    boost::asio::async_write(socket_, boost::asio::buffer(*buffer),
                             [this, self, buffer](const boost::system::error_code& error, std::size_t bytes) {
                                 onWrite(error, bytes);
                             });
}

void TcpUrlLoader::onWrite(const boost::system::error_code& error, std::size_t bytes) {
    if (closed_) return;
    if (error) {
        fail("writing error", error);
        close();
        return;
    }
    if (tickSwitch_ != 0 && !tick_.isArmed()) armTick();
    if (writeBuffers_.empty() || writeBuffers_.front()->size() != bytes) {
        // async_write completes only when the whole buffer is sent.
        fail("writing error", make_error_code(boost::system::errc::io_error));
        close();
        return;
    }
    writeBuffers_.erase(writeBuffers_.begin());
    if (!writeBuffers_.empty()) sendFront();
}

void TcpUrlLoader::armTick() {
    tick_.arm(*ioService_, shared_from_this(), [this] {
        if (closed_) return;
        // The pending read ends with an error and reports "reading error".
        boost::system::error_code ignored;
        socket_.close(ignored);
    });
}

void TcpUrlLoader::close() {
    if (closed_) return;
    closed_ = true;
    tick_.stop();
    boost::system::error_code ignored;
    socket_.close(ignored);
    resolver_.cancel();
    delegate_.reset();
    writeBuffers_.clear();
}

}  // namespace QVLib::Network::Client
