#include "viewer/cloud/ice/QVIceHttpChannel.h"

#include <algorithm>
#include <stdexcept>

#include "bridge/loaders/QVUdpSocket.h"
#include "viewer/cloud/ice/QVObjCIceUrlLoader.h"
#include "QVLib/Network/ICE/Checks/HttpPacket.h"

namespace Viewer {

std::shared_ptr<QVIceHttpChannel> QVIceHttpChannel::create(
    const std::shared_ptr<IIceHttpPacketSender>& iceChannel, std::shared_ptr<QVLib::IClock> clock) {
    return std::shared_ptr<QVIceHttpChannel>(new QVIceHttpChannel(iceChannel, std::move(clock)));
}

QVIceHttpChannel::QVIceHttpChannel(const std::shared_ptr<IIceHttpPacketSender>& iceChannel,
                                   std::shared_ptr<QVLib::IClock> clock)
    : iceChannel_(iceChannel), clock_(QVLib::requireClock(std::move(clock), "QVIceHttpChannel")) {
    if (!iceChannel) throw std::invalid_argument("zero channel");
}

QVIceHttpChannel::~QVIceHttpChannel() {
    for (const auto& entry : loaders_)
        if (auto loader = entry.lock()) loader->cancel();
}

void QVIceHttpChannel::addLoader(const std::shared_ptr<QVObjCIceUrlLoader>& loader) {
    if (loader) loaders_.push_back(loader);
}

bool QVIceHttpChannel::handlePacket(std::span<const uint8_t> bytes) {
    if (!QVLib::Network::ICE::isHttpPacket(bytes)) return false;
    // A loader's notice may add loaders or release others: offer to a
    // snapshot that keeps each alive for the pass.
    std::vector<std::shared_ptr<QVObjCIceUrlLoader>> loaders;
    for (const auto& entry : loaders_)
        if (auto loader = entry.lock()) loaders.push_back(std::move(loader));
    for (const auto& loader : loaders)
        if (loader->handlePacket(bytes)) break;
    return true;
}

void QVIceHttpChannel::onTimer(uint64_t nowTicks) {
    const std::size_t before = loaders_.size();
    std::vector<std::shared_ptr<QVObjCIceUrlLoader>> open;
    for (std::size_t i = 0; i < before; ++i) {
        auto loader = loaders_[i].lock();
        if (!loader || !loader->isOpen()) continue;
        loader->onTimer(nowTicks);
        open.push_back(std::move(loader));
    }
    std::vector<std::weak_ptr<QVObjCIceUrlLoader>> kept(open.begin(), open.end());
    // Loaders added by a notice during the pass stay too.
    kept.insert(kept.end(), loaders_.begin() + static_cast<std::ptrdiff_t>(before), loaders_.end());
    loaders_ = std::move(kept);
}

std::size_t QVIceHttpChannel::loaderCount() const {
    return static_cast<std::size_t>(
        std::count_if(loaders_.begin(), loaders_.end(), [](const auto& entry) { return !entry.expired(); }));
}

int QVIceHttpChannel::sendPacket(std::span<const uint8_t> bytes) {
    const auto channel = iceChannel_.lock();
    if (!channel) return -1;
    return channel->sendHttpPacket(bytes.data(), bytes.size());
}

QVObjCIceSendQueue::QVObjCIceSendQueue(std::shared_ptr<Bridge::QVUdpSocket> socket, uint32_t address,
                                       int port)
    : socket_(std::move(socket)), address_(address), port_(port) {
    if (!socket_) throw std::invalid_argument("expected non-null socket");
}

int QVObjCIceSendQueue::send(std::vector<uint8_t> data) {
    packets_.push_back(std::move(data));
    const std::vector<uint8_t>& packet = packets_.back();
    return socket_->sendToIPv4Address(packet.data(), static_cast<int>(packet.size()), address_, port_);
}

}  // namespace Viewer
