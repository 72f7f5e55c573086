#include "api/endpoints/LiveVideoCRUD.h"

#include <climits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/lexical_cast.hpp>
#include <rapidjson/reader.h>

#include "QVLib/Container/Forms/JsonLimits.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "recorder/Recorder/Interfaces/ILiveImages.h"
#include "server/streamers/LiveVideoStreamer.h"

namespace QVLib::HttpServer {

using Streamers::LiveVideoStreamer;

namespace {

// The value of the first "mute" member of a body that is a JSON object, when
// it is a whole number in the range of int. Parsed in place, as the
// Container reader parses: RapidJSON's reader then keeps no stack of its
// own, whose first push offsets a null pointer. Nesting beyond
// kMaxJsonDepth ends the parse, so the recursion stays shallow.
class MuteMember : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, MuteMember> {
  public:
    std::optional<int> read(const std::string& body) {
        std::string buffer(body);
        rapidjson::InsituStringStream stream(buffer.data());
        rapidjson::Reader reader;
        if (!reader.Parse<rapidjson::kParseInsituFlag>(stream, *this)) return std::nullopt;
        return mute_;
    }

    bool StartObject() { return open(true); }
    bool StartArray() { return open(false); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool EndArray(rapidjson::SizeType) { return close(); }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        atMute_ = depth_ == 1 && !seen_ && std::string_view(text, length) == "mute";
        if (atMute_) seen_ = true;
        return true;
    }
    bool Int(int value) { return scalar(value); }
    bool Uint(unsigned value) {
        return value <= static_cast<unsigned>(INT_MAX) ? scalar(static_cast<int>(value)) : Default();
    }
    // Every other value: not a mute value, and no body when it is the whole
    // text.
    bool Default() { return scalar(std::nullopt); }

  private:
    bool open(bool isObject) {
        if (depth_ == 0 && !isObject) return false;
        if (depth_ == kMaxJsonDepth) return false;
        atMute_ = false;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    bool scalar(std::optional<int> value) {
        if (depth_ == 0) return false;
        if (atMute_) mute_ = value;
        atMute_ = false;
        return true;
    }

    int depth_ = 0;
    bool atMute_ = false;
    bool seen_ = false;
    std::optional<int> mute_;
};

}  // namespace

// Shared with the sweep timer's handler, which holds it weakly: a handler
// that runs after the endpoint is gone does nothing.
struct LiveVideoCRUD::State : std::enable_shared_from_this<State> {
    State(Recorder::CRUD::ILiveImages& images, boost::asio::io_context& context, Options opts)
        : liveImages(images), io(context), options(std::move(opts)) {
        options.clock = QVLib::requireClock(std::move(options.clock), "LiveVideoCRUD");
    }

    void sweep() {
        std::vector<std::shared_ptr<LiveVideoStreamer>> taken;
        taken.swap(streamers);
        for (auto& streamer : taken) {
            streamer->closeIfIdle(kIdleSeconds);
            if (streamer->isClosed()) {
                liveImages.removeLiveListener(streamer->getCameraId(), streamer);
            } else {
                streamers.push_back(std::move(streamer));
            }
        }
    }

    static void onTimer(const std::weak_ptr<State>& weak, const boost::system::error_code& error) {
        if (error) return;  // cancelled: the endpoint is going away
        const std::shared_ptr<State> self = weak.lock();
        if (!self) return;
        self->armTimer();
        self->sweep();
    }

    void armTimer() {
        if (!timer) timer = std::make_unique<boost::asio::steady_timer>(io);
        timer->expires_after(options.sweepPeriod);
        timer->async_wait(
            [weak = weak_from_this()](const boost::system::error_code& e) { onTimer(weak, e); });
    }

    Recorder::CRUD::ILiveImages& liveImages;
    boost::asio::io_context& io;
    Options options;
    std::vector<std::shared_ptr<LiveVideoStreamer>> streamers;
    // Null until the first stream starts the periodic sweep.
    std::unique_ptr<boost::asio::steady_timer> timer;
};

LiveVideoCRUD::LiveVideoCRUD(Recorder::CRUD::ILiveImages& liveImages, boost::asio::io_context& io,
                             Options options)
    : state_(std::make_shared<State>(liveImages, io, std::move(options))) {}

LiveVideoCRUD::~LiveVideoCRUD() {
    if (state_->timer) state_->timer->cancel();
}

void LiveVideoCRUD::read(Request& request, ResponderPtr responder, const std::string& id) {
    SlowOperationTimer slow(__FILE__, __LINE__, Util::redact(request.url).c_str());
    // Conversion failures throw; the front answers them "incorrect request".
    const int cameraId = boost::lexical_cast<int>(id);
    bool audio = false;
    if (request.query.count("audio") != 0) audio = request.getQueryValue<int>("audio") == 1;
    const auto uuid = request.query.find("uuid");

    if (!canAccessCamera(cameraId, request)) {
        responder->sendError(kUnexpectedDevice);
        return;
    }
    auto streamer = std::make_shared<LiveVideoStreamer>(
        responder, cameraId, audio, uuid == request.query.end() ? std::string() : uuid->second,
        state_->options.clock);
    if (state_->liveImages.addLiveListener(cameraId, streamer) != 0) {
        // The streamer never wrote; dropping it finishes the connection
        // once the error reply is out.
        responder->sendError(kUnexpectedCamera + id);
        return;
    }
    state_->streamers.push_back(std::move(streamer));
    if (!state_->timer) {
        // The first stream starts the periodic sweep with a sweep now.
        state_->armTimer();
        state_->sweep();
    }
}

void LiveVideoCRUD::update(Request& request, ResponderPtr responder, const std::string& id) {
    if (const std::optional<int> mute = MuteMember().read(request.body)) {
        for (const auto& streamer : state_->streamers) {
            if (streamer->getUuid() != id) continue;
            streamer->setAudioEnabled(*mute == 0);
            responder->sendSuccess(kStreamUpdated);
            return;
        }
    }
    responder->sendError(kUnexpectedUuid);
}

void LiveVideoCRUD::sweep() {
    state_->sweep();
}

std::size_t LiveVideoCRUD::streamCount() const {
    return state_->streamers.size();
}

}  // namespace QVLib::HttpServer
