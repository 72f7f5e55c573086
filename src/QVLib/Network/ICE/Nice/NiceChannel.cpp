#include "QVLib/Network/ICE/Nice/NiceChannel.h"

#include <agent.h>
#include <gio/gio.h>
#include <gio/gnetworking.h>
#include <glib.h>
#include <signal.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/Time.h"

namespace QVLib::Network::ICE {

namespace {

enum ThreadStep { kLocalDescription, kPairSelected, kConnectionLost };

gboolean runStep(gpointer data) {
    auto& shared = *static_cast<NiceThreadShared*>(data);
    std::function<void()> step;
    {
        std::lock_guard lock(shared.stepsMutex);
        if (shared.steps.empty()) return G_SOURCE_REMOVE;
        step = std::move(shared.steps.front());
        shared.steps.pop_front();
    }
    step();
    return G_SOURCE_REMOVE;
}

}  // namespace

void NiceThreadShared::invoke(GMainContext* context, std::function<void()> fn) {
    {
        std::lock_guard lock(stepsMutex);
        steps.push_back(std::move(fn));
    }
    // The plain pointer is enough: only the thread runs the context's
    // sources, and whoever holds the context (the thread, each channel)
    // holds this too and lets the context go first.
    g_main_context_invoke(context, runStep, this);
}

bool NiceThreadShared::contains(const NiceChannel* channel) {
    std::lock_guard lock(mutex);
    return std::any_of(channels.begin(), channels.end(), [&](const auto& c) { return c.get() == channel; });
}

NiceChannel::NiceChannel(std::shared_ptr<NiceThreadShared> thread, GMainContext* context,
                         std::string stunServer, int stunPort, bool controllingMode)
    : thread_(std::move(thread)),
      context_(g_main_context_ref(context)),
      stunServer_(std::move(stunServer)),
      stunPort_(stunPort),
      controllingMode_(controllingMode) {}

NiceChannel::~NiceChannel() {
    if (agent_) {
        // Only when the loop ended before the channel's destroy step ran:
        // no signal can reach this channel any more.
        logError(__FILE__, __LINE__, "agent left at destruction", "");
        g_signal_handlers_disconnect_by_data(agent_, this);
        g_object_unref(agent_);
    }
    g_main_context_unref(context_);
}

void NiceChannel::invoke(void (*fn)(NiceChannel&)) {
    auto self = shared_from_this();
    thread_->invoke(context_, [self, fn] { fn(*self); });
}

void NiceChannel::scheduleInit() {
    invoke(&NiceChannel::init);
}

void NiceChannel::init(NiceChannel& self) {
    {
        std::lock_guard lock(self.mutex_);
        if (self.closing_ || self.agent_) return;
    }
    NiceAgent* agent = nice_agent_new_reliable(self.context_, NICE_COMPATIBILITY_RFC5245);
    if (!agent) {
        logError(__FILE__, __LINE__, "could not create agent", "");
        return;
    }
    if (!self.stunServer_.empty())
        g_object_set(G_OBJECT(agent), "stun-server", self.stunServer_.c_str(), "stun-server-port",
                     self.stunPort_, nullptr);
    // Port mapping belongs to the port forwarder: the agent neither searches
    // the LAN for a router nor asks one to forward its port.
    // Candidates are UDP only, so the reliable stream always runs on the
    // agent's pseudo-TCP, where checks and data travel in datagrams of their
    // own. On TCP candidates libnice carries the stream in RFC 4571 frames
    // beside its own framed STUN checks, over several connections between
    // the agents; under a large send a check can turn up inside a data
    // frame, and the receiving agent hands it to us as stream bytes, which
    // breaks the chunk framing.
    g_object_set(G_OBJECT(agent), "upnp", FALSE, "ice-tcp", FALSE, "controlling-mode",
                 self.controllingMode_ ? TRUE : FALSE, nullptr);
    g_signal_connect_data(agent, "candidate-gathering-done", G_CALLBACK(onGatheringDone), &self, nullptr,
                          GConnectFlags(0));
    g_signal_connect_data(agent, "new-selected-pair", G_CALLBACK(onNewSelectedPair), &self, nullptr,
                          GConnectFlags(0));
    g_signal_connect_data(agent, "component-state-changed", G_CALLBACK(onComponentStateChanged), &self,
                          nullptr, GConnectFlags(0));
    g_signal_connect_data(agent, "initial-binding-request-received", G_CALLBACK(onInitialBindingRequest),
                          &self, nullptr, GConnectFlags(0));
    g_signal_connect_data(agent, "reliable-transport-writable", G_CALLBACK(onWritable), &self, nullptr,
                          GConnectFlags(0));
    const unsigned streamId = nice_agent_add_stream(agent, 1);
    const auto fail = [&](const char* what) {
        logError(__FILE__, __LINE__, what, "");
        g_signal_handlers_disconnect_by_data(agent, &self);
        g_object_unref(agent);
    };
    if (streamId == 0) return fail("Failed to add stream");
    {
        std::lock_guard lock(self.mutex_);
        self.agent_ = agent;
        self.streamId_ = streamId;
        self.self_ = self.shared_from_this();
    }
    if (!nice_agent_set_stream_name(agent, streamId, "application"))
        logError(__FILE__, __LINE__, "Failed to set stream name", "");
    if (!nice_agent_attach_recv(agent, streamId, 1, self.context_, onReceive, &self)) {
        logError(__FILE__, __LINE__, "Failed to attach recv", "");
        destroyStep(self);
        return;
    }
    if (!nice_agent_gather_candidates(agent, streamId)) {
        logError(__FILE__, __LINE__, "Failed to start candidate gathering", "");
        destroyStep(self);
    }
}

void NiceChannel::destroyAgent() {
    destroyStep(*this);
}

void NiceChannel::destroyStep(NiceChannel& self) {
    NiceAgent* agent = nullptr;
    unsigned streamId = 0;
    std::shared_ptr<NiceChannel> keep;
    {
        std::lock_guard lock(self.mutex_);
        agent = self.agent_;
        streamId = self.streamId_;
        self.agent_ = nullptr;
        self.streamId_ = 0;
        self.writable_ = false;
        self.ready_ = false;
        keep = std::move(self.self_);
    }
    if (!agent) return;
    g_signal_handlers_disconnect_by_data(agent, &self);
    nice_agent_attach_recv(agent, streamId, 1, self.context_, nullptr, nullptr);
    nice_agent_remove_stream(agent, streamId);
    g_object_unref(agent);
}

void NiceChannel::close() {
    {
        std::lock_guard lock(mutex_);
        if (closing_) return;
        closing_ = true;
    }
    invoke(&NiceChannel::destroyStep);
}

bool NiceChannel::isCurrent(NiceAgent* agent, unsigned streamId) {
    std::lock_guard lock(mutex_);
    return agent == agent_ && streamId == streamId_ && streamId_ != 0 && !closing_;
}

int NiceChannel::setRemoteSdp(uint64_t channelId, const std::string& sdp) {
    {
        std::lock_guard lock(mutex_);
        if (streamId_ == 0) return -10;
        if (!remoteSdp_.empty()) {
            logError(__FILE__, __LINE__, "SDP was already set", sdp);
            return -20;
        }
        if (channelId != localSdpId_ || localSdpId_ == 0) {
            logError(__FILE__, __LINE__, controllingMode_ ? "server" : "client",
                     "ch: " + std::to_string(localSdpId_) + ", resp: " + std::to_string(channelId));
            return -30;
        }
        remoteSdp_ = sdp;
        remoteSdpId_ = channelId;
    }
    invoke(&NiceChannel::applyRemote);
    return 0;
}

uint64_t NiceChannel::getLocalSdpId() {
    std::lock_guard lock(mutex_);
    return localSdpId_;
}

uint64_t NiceChannel::getRemoteSdpId() {
    std::lock_guard lock(mutex_);
    return remoteSdpId_;
}

std::string NiceChannel::localSdp() {
    std::lock_guard lock(mutex_);
    return localSdp_;
}

bool NiceChannel::isReady() {
    std::lock_guard lock(mutex_);
    return ready_ && writable_;
}

int NiceChannel::send(const std::vector<uint8_t>& bytes) {
    bool writable = false;
    {
        std::lock_guard lock(mutex_);
        if (streamId_ == 0) return -10;
        if (queuedBytes_ + 4 + bytes.size() > kMaxQueuedBytes) {
            logError(__FILE__, __LINE__, "send queue full, chunk dropped",
                     static_cast<int>(queuedBytes_ >> 10));
            return -40;
        }
        std::vector<uint8_t> framed(4 + bytes.size());
        const auto size = static_cast<uint32_t>(bytes.size());
        framed[0] = static_cast<uint8_t>(size >> 24);
        framed[1] = static_cast<uint8_t>(size >> 16);
        framed[2] = static_cast<uint8_t>(size >> 8);
        framed[3] = static_cast<uint8_t>(size);
        std::copy(bytes.begin(), bytes.end(), framed.begin() + 4);
        queuedBytes_ += framed.size();
        sendQueue_.push_back(std::move(framed));
        writable = writable_;
    }
    if (writable) invoke(&NiceChannel::flush);
    return 0;
}

int NiceChannel::setDelegate(std::shared_ptr<IHttpPacketReceiverDelegate> receiver) {
    std::lock_guard lock(mutex_);
    dataDelegate_ = std::move(receiver);
    return 0;
}

void NiceChannel::flush(NiceChannel& self) {
    for (;;) {
        NiceAgent* agent = nullptr;
        unsigned streamId = 0;
        std::vector<uint8_t> buffer;
        {
            std::lock_guard lock(self.mutex_);
            if (!self.agent_ || self.streamId_ == 0 || !self.writable_ || !self.ready_ ||
                self.sendQueue_.empty())
                return;
            agent = self.agent_;
            streamId = self.streamId_;
            buffer = std::move(self.sendQueue_.front());
            self.sendQueue_.pop_front();
        }
        const int sent = nice_agent_send(agent, streamId, 1, static_cast<unsigned>(buffer.size()),
                                         reinterpret_cast<const char*>(buffer.data()));
        std::lock_guard lock(self.mutex_);
        if (sent < 0) {
            self.writable_ = false;
            self.sendQueue_.push_front(std::move(buffer));
            return;
        }
        self.queuedBytes_ -= static_cast<std::size_t>(sent);
        if (static_cast<std::size_t>(sent) < buffer.size()) {
            // The stream took only the front: the rest goes first next time.
            self.sendQueue_.emplace_front(buffer.begin() + sent, buffer.end());
        }
    }
}

void NiceChannel::applyRemote(NiceChannel& self) {
    std::string sdp;
    NiceAgent* agent = nullptr;
    unsigned streamId = 0;
    {
        std::lock_guard lock(self.mutex_);
        sdp = self.remoteSdp_;
        self.writable_ = false;
        self.ready_ = false;
        agent = self.agent_;
        streamId = self.streamId_;
    }
    if (!agent) return;
    gchar* ufrag = nullptr;
    gchar* pwd = nullptr;
    GSList* candidates = nice_agent_parse_remote_stream_sdp(agent, streamId, sdp.c_str(), &ufrag, &pwd);
    if (!candidates) {
        logError(__FILE__, __LINE__, "could not parse sdp", sdp);
    } else if (!ufrag || !pwd || !nice_agent_set_remote_credentials(agent, streamId, ufrag, pwd)) {
        logError(__FILE__, __LINE__, "could not set remote creds", "");
    } else if (nice_agent_set_remote_candidates(agent, streamId, 1, candidates) <= 0) {
        logError(__FILE__, __LINE__, "could not set remote candidates", "");
    }
    if (candidates) g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    g_free(ufrag);
    g_free(pwd);
}

void NiceChannel::postThreadStep(int step) {
    auto shared = thread_;
    auto self = shared_from_this();
    boost::asio::post(*shared->ioService, [shared, self, step] {
        std::shared_ptr<ICEChannelDelegate> delegate;
        {
            std::lock_guard lock(shared->mutex);
            delegate = shared->delegate;
        }
        if (!delegate || !shared->contains(self.get())) return;
        switch (step) {
            case kLocalDescription:
                delegate->onStunComplete(self, self->localSdp());
                break;
            case kPairSelected:
                delegate->onPairSelected(self);
                break;
            case kConnectionLost:
                delegate->onICEConnectionLost(self);
                break;
        }
    });
}

void NiceChannel::deliver() {
    for (;;) {
        std::vector<uint8_t> chunk;
        std::shared_ptr<IHttpPacketReceiverDelegate> receiver;
        {
            std::lock_guard lock(mutex_);
            if (receiveQueue_.empty()) return;
            chunk = std::move(receiveQueue_.front());
            receiveQueue_.pop_front();
            receiver = dataDelegate_;
        }
        if (receiver) receiver->onHttpPacket(chunk);
    }
}

void NiceChannel::onGatheringDone(NiceAgent* agent, unsigned streamId, void* data) {
    auto& self = *static_cast<NiceChannel*>(data);
    if (!self.isCurrent(agent, streamId)) return;
    gchar* sdp = nice_agent_generate_local_stream_sdp(agent, streamId, TRUE);
    {
        std::lock_guard lock(self.mutex_);
        self.localSdp_ = sdp ? sdp : "";
        self.localSdpId_ = Time::now().getTicks();
    }
    g_free(sdp);
    self.postThreadStep(kLocalDescription);
}

void NiceChannel::onNewSelectedPair(NiceAgent* agent, unsigned streamId, unsigned, char*, char*, void* data) {
    auto& self = *static_cast<NiceChannel*>(data);
    if (!self.isCurrent(agent, streamId)) return;
    self.postThreadStep(kPairSelected);
}

void NiceChannel::onComponentStateChanged(NiceAgent* agent, unsigned streamId, unsigned, unsigned state,
                                          void* data) {
    auto& self = *static_cast<NiceChannel*>(data);
    if (!self.isCurrent(agent, streamId)) return;
    bool lost = false;
    bool becameReady = false;
    {
        std::lock_guard lock(self.mutex_);
        if (state == NICE_COMPONENT_STATE_FAILED || state == NICE_COMPONENT_STATE_DISCONNECTED) {
            lost = self.writable_;
            self.writable_ = false;
        }
        becameReady = !self.ready_ && state == NICE_COMPONENT_STATE_READY;
        self.ready_ = state == NICE_COMPONENT_STATE_READY;
    }
    if (lost) self.postThreadStep(kConnectionLost);
    if (becameReady) flush(self);
}

void NiceChannel::onInitialBindingRequest(NiceAgent*, unsigned, void*) {}

void NiceChannel::onWritable(NiceAgent* agent, unsigned streamId, unsigned, void* data) {
    auto& self = *static_cast<NiceChannel*>(data);
    if (!self.isCurrent(agent, streamId)) return;
    {
        std::lock_guard lock(self.mutex_);
        self.writable_ = true;
    }
    flush(self);
}

void NiceChannel::onReceive(NiceAgent* agent, unsigned streamId, unsigned, unsigned length, char* buffer,
                            void* data) {
    auto& self = *static_cast<NiceChannel*>(data);
    if (!self.isCurrent(agent, streamId)) return;
    self.partial_.insert(self.partial_.end(), buffer, buffer + length);
    bool any = false;
    std::size_t at = 0;
    {
        std::lock_guard lock(self.mutex_);
        while (self.partial_.size() - at >= 4) {
            const uint8_t* p = self.partial_.data() + at;
            const std::size_t size = static_cast<std::size_t>(p[0]) << 24 |
                                     static_cast<std::size_t>(p[1]) << 16 |
                                     static_cast<std::size_t>(p[2]) << 8 | p[3];
            if (size > kMaxChunk) {
                // No chunk of ours is this large: the stream is not ours.
                logError(__FILE__, __LINE__, "chunk too large, stream dropped", static_cast<int>(size >> 10));
                self.partial_.clear();
                at = 0;
                break;
            }
            if (self.partial_.size() - at - 4 < size) break;
            self.receiveQueue_.emplace_back(p + 4, p + 4 + size);
            at += 4 + size;
            any = true;
        }
    }
    self.partial_.erase(self.partial_.begin(), self.partial_.begin() + static_cast<std::ptrdiff_t>(at));
    if (!any) return;
    auto keep = self.shared_from_this();
    boost::asio::post(*self.thread_->ioService, [keep] { keep->deliver(); });
}

// The thread.

NiceServerThread::NiceServerThread(std::shared_ptr<boost::asio::io_context> ioService,
                                   std::shared_ptr<ICEChannelDelegate> delegate, std::string stunServer,
                                   int stunPort, bool controllingMode)
    : shared_(std::make_shared<NiceThreadShared>()),
      controllingMode_(controllingMode),
      stunServer_(std::move(stunServer)),
      stunPort_(stunPort) {
    shared_->ioService = std::move(ioService);
    shared_->delegate = std::move(delegate);
    // The loop runs on a context of its own: the default one belongs to
    // whatever else in the process uses GLib (Qt's event loop among them).
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(shared_->mutex);
    started_.wait_for(lock, std::chrono::seconds(1),
                      [&] { return g_main_loop_is_running(loop_) || !running_; });
}

void NiceServerThread::run() {
    // A peer that goes away must not end the process on a write.
    ::signal(SIGPIPE, SIG_IGN);
    g_networking_init();
    g_main_context_push_thread_default(context_);
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<NiceServerThread*>(data);
            std::lock_guard lock(self->shared_->mutex);
            self->started_.notify_all();
            return G_SOURCE_REMOVE;
        },
        this);
    g_main_loop_run(loop_);
    // Steps asked for while the loop was ending still run, so that none
    // keeps its channel waiting on a context nobody iterates.
    for (int i = 0; i < 1000 && g_main_context_iteration(context_, FALSE); ++i) {
    }
    g_main_context_pop_thread_default(context_);
}

NiceServerThread::~NiceServerThread() {
    std::vector<std::shared_ptr<NiceChannel>> left;
    {
        std::lock_guard lock(shared_->mutex);
        running_ = false;
        left.swap(shared_->channels);
        started_.notify_all();
    }
    // The agents end on their own thread, then the loop: queued in this
    // order behind every step already asked for.
    GMainLoop* loop = loop_;
    shared_->invoke(context_, [loop, channels = std::move(left)] {
        for (const auto& channel : channels) channel->destroyAgent();
        g_main_loop_quit(loop);
    });
    if (thread_.joinable()) thread_.join();
    {
        // The owner usually holds its channels: nothing reaches it after
        // this, and nothing here keeps it alive.
        std::lock_guard lock(shared_->mutex);
        shared_->delegate.reset();
    }
    {
        // Steps asked for after the loop ended never run.
        std::lock_guard lock(shared_->stepsMutex);
        shared_->steps.clear();
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

std::shared_ptr<NiceChannel> NiceServerThread::createChannel() {
    auto channel = std::make_shared<NiceChannel>(shared_, context_, stunServer_, stunPort_, controllingMode_);
    {
        std::lock_guard lock(shared_->mutex);
        shared_->channels.push_back(channel);
    }
    channel->scheduleInit();
    return channel;
}

void NiceServerThread::removeChannel(const std::shared_ptr<NiceChannel>& channel) {
    {
        std::lock_guard lock(shared_->mutex);
        std::erase(shared_->channels, channel);
    }
    if (channel) channel->close();
}

}  // namespace QVLib::Network::ICE
