#include "server/icehttp/HttpConnection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <thread>

#include "QVLib/Util/Log.h"

namespace QVLib::Network::ICE {

namespace {

constexpr std::size_t kMaxPayload = MAX_SIZE - kPacketHeaderSize;

}  // namespace

HttpConnection::HttpConnection(std::shared_ptr<IIceChannelSender> sender,
                               HttpServer::IConnectionDelegate* delegate, PacketBuffer firstPacket,
                               std::shared_ptr<PendingPartsBudget> budget)
    : sender_(sender), delegate_(delegate), budget_(std::move(budget)) {
    if (!sender) throw std::invalid_argument("sender_");
    if (!delegate) throw std::invalid_argument("delegate_");
    if (!budget_) budget_ = std::make_shared<PendingPartsBudget>(PendingPartsBudget{kMaxPendingBytes, 0});
    requestId_ = getRequestId(firstPacket);
}

HttpConnection::~HttpConnection() {
    dropPendingParts();
}

void HttpConnection::dropPendingParts() {
    pendingPackets_.clear();
    budget_->heldBytes -= pendingBytes_;
    pendingBytes_ = 0;
}

void HttpConnection::abandon(const char* why) {
    logError(__FILE__, __LINE__, why, static_cast<int>(pendingPackets_.size()));
    abandoned_ = true;
    dropPendingParts();
}

bool HttpConnection::handlePacket(PacketBuffer buffer) {
    if (!isHttpPacket(buffer) || getRequestId(buffer) != requestId_) return false;
    switch (getPacketType(buffer)) {
        case kRequestPart:
            takeRequestPart(buffer);
            break;
        case kConfirmation:
            for (std::size_t at = kPacketHeaderSize; at + 2 <= buffer.size(); at += 2)
                unconfirmedPackets_.erase(static_cast<uint16_t>(buffer[at] | buffer[at + 1] << 8));
            break;
        default:
            logError(__FILE__, __LINE__, "unexpected packet", static_cast<int>(getPacketType(buffer)));
            break;
    }
    return true;
}

void HttpConnection::takeRequestPart(PacketBuffer buffer) {
    // A request handed over or given up needs no more parts.
    if (requestHandedOver_ || abandoned_) return;
    const uint16_t index = getPacketIndex(buffer);
    if (index == nextReceiveIndex_) {
        ++nextReceiveIndex_;
        appendAndParse(buffer);
    } else if (index < nextReceiveIndex_ || pendingPackets_.count(index)) {
        logError(__FILE__, __LINE__, "duplicated packet", static_cast<int>(index));
        return;
    } else if (pendingPackets_.size() >= kMaxPendingParts ||
               pendingBytes_ + buffer.size() > kMaxPendingBytes ||
               budget_->heldBytes + buffer.size() > budget_->limitBytes) {
        // The parts in front are missing and the request would hold more
        // than it may: it can no longer be read.
        abandon("too many request parts waiting, request dropped");
        return;
    } else {
        pendingPackets_[index] =
            Packet{Time::now(), std::make_shared<std::vector<uint8_t>>(buffer.begin(), buffer.end())};
        pendingBytes_ += buffer.size();
        budget_->heldBytes += buffer.size();
    }
    while (!requestHandedOver_ && !abandoned_ && !pendingPackets_.empty() &&
           pendingPackets_.begin()->first == nextReceiveIndex_) {
        ++nextReceiveIndex_;
        const bytes packet = pendingPackets_.begin()->second.data;
        pendingPackets_.erase(pendingPackets_.begin());
        pendingBytes_ -= packet->size();
        budget_->heldBytes -= packet->size();
        appendAndParse(*packet);
    }
    // Parts behind a complete request are not part of it.
    if (requestHandedOver_) dropPendingParts();
}

void HttpConnection::appendAndParse(PacketBuffer packet) {
    if (requestHandedOver_) return;
    const PacketBuffer payload = packet.subspan(kPacketHeaderSize);
    if (!payload.empty() &&
        data_.receiveBuffer.write(payload.data(), payload.size()) != CircularBuffer::kOk) {
        // More than the receive buffer holds: the request is dropped.
        abandon("request larger than the receive buffer, dropped");
        finish();
        return;
    }
    using Result = HttpServer::ConnectionData::ParseResult;
    switch (data_.parse()) {
        case Result::Complete:
            requestHandedOver_ = true;
            if (delegate_) delegate_->onRequest(shared_from_this(), data_.request);
            break;
        case Result::NeedMore:
        case Result::AlreadyComplete:
            break;
        case Result::BadRequest:
            if (delegate_)
                delegate_->onError(shared_from_this(), std::make_error_code(std::errc::invalid_argument));
            break;
        case Result::HeadTooLarge:
        case Result::BodyTooLarge:
        case Result::UnsupportedTransferCoding:
            abandon("request refused by its head, dropped");
            finish();
            break;
    }
}

void HttpConnection::sendPacket(std::vector<uint8_t> packet) {
    ++nextSendIndex_;
    ++sentCount_;
    // A send that fails loses the packet; the peer's time-out ends the
    // exchange.
    if (const auto sender = sender_.lock()) sender->send(packet);
}

std::error_code HttpConnection::sendHead(int status, const HttpServer::HeadFields& fields) {
    std::string head;
    if (const std::error_code error = HttpServer::ConnectionData::makeResponseHead(status, fields, head))
        return error;
    return send({HttpServer::ByteRange(head)});
}

std::error_code HttpConnection::send(const std::vector<HttpServer::ByteRange>& ranges) {
    if (isClosePacketSent_) {
        logError(__FILE__, __LINE__, "closed", data_.request.url);
        return std::make_error_code(std::errc::connection_aborted);
    }
    if (unconfirmedPackets_.size() > kOverflow) {
        logError(__FILE__, __LINE__, "overflow", data_.request.url);
        finish();
        return {};
    }
    std::deque<HttpServer::ByteRange> rest(ranges.begin(), ranges.end());
    bool first = true;
    while (true) {
        while (!rest.empty() && rest.front().size == 0) rest.pop_front();
        if (rest.empty()) return {};
        if (!first) {
            // Paces a large body on the channel.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        first = false;
        std::vector<uint8_t> packet(kPacketHeaderSize);
        PacketHeader header{};
        generateResponsePacketHeader(requestId_, nextSendIndex_, header);
        std::memcpy(packet.data(), &header, kPacketHeaderSize);
        while (!rest.empty() && packet.size() < MAX_SIZE) {
            HttpServer::ByteRange& range = rest.front();
            const std::size_t take = std::min(range.size, MAX_SIZE - packet.size());
            const auto* from = static_cast<const uint8_t*>(range.data);
            packet.insert(packet.end(), from, from + take);
            if (take == range.size) {
                rest.pop_front();
            } else {
                range = HttpServer::ByteRange(from + take, range.size - take);
            }
        }
        static_assert(kMaxPayload == 59984);
        sendPacket(std::move(packet));
    }
}

std::error_code HttpConnection::sendAndClose(int status, const HttpServer::HeadFields& fields,
                                             const std::vector<HttpServer::ByteRange>& body) {
    std::string head;
    if (const std::error_code error = HttpServer::ConnectionData::makeResponseHead(status, fields, head)) {
        finish();
        return error;
    }
    std::size_t total = head.size();
    for (const HttpServer::ByteRange& range : body) total += range.size;
    if (total >= kOnePacketResponseBelow || isClosePacketSent_ || sentCount_ > 0) {
        // The head must go in its own part once anything went before it.
        if (const std::error_code error = send({HttpServer::ByteRange(head)})) return error;
        const std::error_code result = send(body);
        finish();
        return result;
    }
    std::vector<uint8_t> payload;
    payload.reserve(total);
    payload.insert(payload.end(), head.begin(), head.end());
    for (const HttpServer::ByteRange& range : body) {
        const auto* from = static_cast<const uint8_t*>(range.data);
        payload.insert(payload.end(), from, from + range.size);
    }
    std::vector<uint8_t> packet;
    generateOnePacketResponse(requestId_, 0, payload, packet);
    isClosePacketSent_ = true;
    sendPacket(std::move(packet));
    return {};
}

void HttpConnection::finish() {
    if (sentCount_ == 0 || isClosePacketSent_) return;
    isClosePacketSent_ = true;
    std::vector<uint8_t> packet(kPacketHeaderSize);
    PacketHeader header{};
    generateResponsePacketHeader(requestId_, nextSendIndex_, header);
    std::memcpy(packet.data(), &header, kPacketHeaderSize);
    sendPacket(std::move(packet));
}

}  // namespace QVLib::Network::ICE
