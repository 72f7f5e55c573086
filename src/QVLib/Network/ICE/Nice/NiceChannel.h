// An ICE channel on libnice: a reliable stream whose agent gathers
// candidates (with an optional STUN server), writes and reads the SDP,
// checks connectivity and carries the data. NiceServerThread runs the GLib
// main loop of all the channels it makes on a thread of its own, on a main
// context of its own; results reach the owner by posts to its I/O context.
//
// The reliable transport is a byte stream, so each chunk given to send is
// framed with its 32-bit big-endian length and the receiving channel hands
// its data delegate whole chunks again, exactly as they were sent.
//
// Threads: libnice, initialisation, flushing, the peer and destroy steps run
// on the GLib thread; the owner's delegate and the data delegate on the I/O
// context's thread; setRemoteSdp, send, setDelegate and close from any
// thread. Each channel's mutex guards what both sides touch; no libnice call
// is made while holding it.
#pragma once

#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Network/ICE/Checks/IIceChannelSender.h"

using NiceAgent = struct _NiceAgent;
using GMainContext = struct _GMainContext;
using GMainLoop = struct _GMainLoop;

namespace QVLib::Network::ICE {

class NiceChannel;

// What the channels of one thread share with it and with the posts that
// outlive either.
struct NiceThreadShared {
    std::mutex mutex;
    std::shared_ptr<boost::asio::io_context> ioService;
    std::shared_ptr<ICEChannelDelegate> delegate;
    std::vector<std::shared_ptr<NiceChannel>> channels;
    // Work for the GLib thread, handed over under our own lock (which the
    // thread sanitizer sees, unlike GLib's) and run in order.
    std::mutex stepsMutex;
    std::deque<std::function<void()>> steps;
    bool contains(const NiceChannel* channel);
    // Queues fn and has the context run the oldest queued step.
    void invoke(GMainContext* context, std::function<void()> fn);
};

class NiceChannel : public IIceChannelSender, public std::enable_shared_from_this<NiceChannel> {
  public:
    // The largest chunk the receiving side accepts.
    static constexpr std::size_t kMaxChunk = 4 * 1024 * 1024;
    // Bytes (framing included) waiting for the transport: a chunk that would
    // pass this is refused, as a server refuses a client that takes nothing.
    static constexpr std::size_t kMaxQueuedBytes = 4 * (kMaxChunk + 4);

    NiceChannel(std::shared_ptr<NiceThreadShared> thread, GMainContext* context, std::string stunServer,
                int stunPort, bool controllingMode);
    NiceChannel(const NiceChannel&) = delete;
    NiceChannel& operator=(const NiceChannel&) = delete;
    ~NiceChannel() override;

    // -10 no stream; -20 a description was accepted before; -30 the id is
    // not that of the local description; 0 accepted.
    int setRemoteSdp(uint64_t channelId, const std::string& sdp) override;
    uint64_t getLocalSdpId() override;
    uint64_t getRemoteSdpId() override;
    // -10 no stream; -40 the queue is full (the chunk is dropped); else
    // queued (sent once the transport is writable), 0.
    int send(const std::vector<uint8_t>& bytes) override;
    int setDelegate(std::shared_ptr<IHttpPacketReceiverDelegate> receiver) override;
    // Ends the agent on the GLib thread; a second call does nothing.
    void close();

    // Runs the initialisation on the GLib thread.
    void scheduleInit();
    // On the GLib thread: ends the agent when there is one.
    void destroyAgent();

    std::string localSdp();
    bool isReady();

  private:
    // Runs fn(channel) on the GLib thread; the channel stays alive until it
    // ran or the context was dropped.
    void invoke(void (*fn)(NiceChannel&));
    static void init(NiceChannel& self);
    static void flush(NiceChannel& self);
    static void applyRemote(NiceChannel& self);
    static void destroyStep(NiceChannel& self);
    bool isCurrent(NiceAgent* agent, unsigned streamId);
    void postThreadStep(int step);
    void deliver();

    static void onGatheringDone(NiceAgent* agent, unsigned streamId, void* data);
    static void onNewSelectedPair(NiceAgent* agent, unsigned streamId, unsigned component, char* local,
                                  char* remote, void* data);
    static void onComponentStateChanged(NiceAgent* agent, unsigned streamId, unsigned component,
                                        unsigned state, void* data);
    static void onInitialBindingRequest(NiceAgent* agent, unsigned streamId, void* data);
    static void onWritable(NiceAgent* agent, unsigned streamId, unsigned component, void* data);
    static void onReceive(NiceAgent* agent, unsigned streamId, unsigned component, unsigned length,
                          char* buffer, void* data);

    std::shared_ptr<NiceThreadShared> thread_;
    GMainContext* context_;
    std::string stunServer_;
    int stunPort_;
    bool controllingMode_;
    unsigned streamId_ = 0;
    bool writable_ = false;
    bool ready_ = false;
    bool closing_ = false;
    NiceAgent* agent_ = nullptr;
    uint64_t localSdpId_ = 0;
    uint64_t remoteSdpId_ = 0;
    std::shared_ptr<IHttpPacketReceiverDelegate> dataDelegate_;
    std::string localSdp_;
    std::string remoteSdp_;
    std::mutex mutex_;
    std::deque<std::vector<uint8_t>> sendQueue_;
    // Bytes in sendQueue_, framing included.
    std::size_t queuedBytes_ = 0;
    std::deque<std::vector<uint8_t>> receiveQueue_;
    // Bytes of the stream not yet making up a whole chunk (GLib thread).
    std::vector<uint8_t> partial_;
    std::shared_ptr<NiceChannel> self_;
};

class NiceServerThread {
  public:
    // Starts the thread and waits up to a second for its main context.
    NiceServerThread(std::shared_ptr<boost::asio::io_context> ioService,
                     std::shared_ptr<ICEChannelDelegate> delegate, std::string stunServer, int stunPort,
                     bool controllingMode);
    NiceServerThread(const NiceServerThread&) = delete;
    NiceServerThread& operator=(const NiceServerThread&) = delete;
    // Ends every agent left, quits the loop and joins the thread.
    ~NiceServerThread();

    std::shared_ptr<NiceChannel> createChannel();
    // Forgets the channel (unknown ones are ignored) and closes it.
    void removeChannel(const std::shared_ptr<NiceChannel>& channel);

  private:
    void run();

    bool running_ = true;
    std::shared_ptr<NiceThreadShared> shared_;
    std::condition_variable started_;
    bool controllingMode_;
    std::string stunServer_;
    int stunPort_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

}  // namespace QVLib::Network::ICE
