// STUN datagrams arrive from anyone who can reach the socket: parse any bytes
// as a response, as a request, answer them as a responder would, and offer
// them to a transaction. Every read must stay inside the datagram.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "QVLib/Util/Clock.h"
#include "common/QuietLog.h"
#include "QVLib/Network/STUN/BindingRequest.h"
#include "QVLib/Network/STUN/StunMessage.h"

namespace {

using boost::asio::ip::udp;
using QVLib::Network::STUN::BindingRequest;
using QVLib::Network::STUN::StunMessage;

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QVFuzz::quietLog();
    const StunMessage::Datagram datagram(data, size);

    StunMessage response;
    udp::endpoint mapped;
    const int parsed = response.parseBindingResponse(datagram, &mapped);
    check(parsed == 0 || parsed == -1 || parsed == -2 || parsed == -3 || parsed == -4 || parsed == -5);
    if (parsed == 0) check(mapped.address().is_v4() && mapped.port() != 0);

    StunMessage request, answer;
    const udp::endpoint sender(boost::asio::ip::make_address_v4("192.0.2.1"), 4242);
    const int answered = request.initWithBindingRequest(datagram, sender, answer);
    if (answered == 0) {
        // Our answer is a well-formed success response that names the sender.
        StunMessage back;
        udp::endpoint echoed;
        check(back.parseBindingResponse(answer.datagram(), &echoed) == 0);
        check(echoed == sender);
        check(std::memcmp(answer.data() + 8, data + 8, 12) == 0);
        check(request.username().empty() || request.username().size() >= 3);
    }

    // A transaction whose one request carries the datagram's transaction ID
    // cannot be made from outside; any datagram is offered as an answer.
    static const auto clock = std::make_shared<QVLib::ManualClock>(QVLib::Time(QVLib::Time::kOffset2001));
    BindingRequest transaction(2, sender, true, clock);
    transaction.setCredentials("remote", "local");
    StunMessage sent;
    check(transaction.getNextRequest(sent) == BindingRequest::kRequestReady);
    transaction.onResponse(datagram);
    check(!transaction.isCompleted());
    return 0;
}
