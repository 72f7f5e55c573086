// Doubles of the camera client tests: a scripted HTTP camera on 127.0.0.1
// (port 0) that runs on the test's I/O context, a driver with chosen
// requests and start-up parsers, and a delegate that records what it hears.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/streambuf.hpp>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QVLib/Container/BaseHttpApi.h"
#include "QVLib/Container/Container.h"
#include "recorder/Recorder/Graph/IClientDelegate.h"

namespace QVLib::Testing {

// Answers every request with the response scripted for its path (the
// request target up to "?"), or with a 200 and "ok" when none is, and closes
// the connection. Records each request target in arrival order.
class ScriptedHttpCamera {
  public:
    struct Connection;
    struct State {
        std::map<std::string, std::string> responses;
        std::vector<std::string> targets;
        // Paths whose connection stays open after the response (a stream
        // without end), and those connections.
        std::set<std::string> held;
        std::vector<std::shared_ptr<Connection>> open;
    };

    explicit ScriptedHttpCamera(boost::asio::io_context& io)
        : state_(std::make_shared<State>()),
          acceptor_(std::make_shared<boost::asio::ip::tcp::acceptor>(
              io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0))) {
        accept(acceptor_, state_);
    }
    ~ScriptedHttpCamera() {
        boost::system::error_code ignored;
        acceptor_->close(ignored);
        for (const auto& connection : state_->open) connection->socket.close(ignored);
    }
    ScriptedHttpCamera(const ScriptedHttpCamera&) = delete;
    ScriptedHttpCamera& operator=(const ScriptedHttpCamera&) = delete;

    int port() const { return acceptor_->local_endpoint().port(); }
    void respond(const std::string& path, const std::string& response) { state_->responses[path] = response; }
    // Sends `start` and keeps the connection open, as a stream that goes on.
    void respondWithoutEnd(const std::string& path, const std::string& start) {
        state_->responses[path] = start;
        state_->held.insert(path);
    }
    const std::vector<std::string>& targets() const { return state_->targets; }

    static std::string reply(int status, const std::string& headers = {}, const std::string& body = "ok") {
        return "HTTP/1.1 " + std::to_string(status) + " Status\r\n" + headers +
               "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

    struct Connection {
        explicit Connection(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
        boost::asio::ip::tcp::socket socket;
        boost::asio::streambuf input;
        std::string output;
    };

  private:
    // The handlers hold the acceptor and the script, never the peer object,
    // so that they may run after the test dropped it.
    static void accept(std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor,
                       std::shared_ptr<State> state) {
        auto& a = *acceptor;
        a.async_accept([acceptor, state](const boost::system::error_code& error,
                                         boost::asio::ip::tcp::socket socket) {
            if (error) return;
            auto connection = std::make_shared<Connection>(std::move(socket));
            boost::asio::async_read_until(
                connection->socket, connection->input, "\r\n\r\n",
                [connection, state](const boost::system::error_code& readError, std::size_t) {
                    if (readError) return;
                    std::istream in(&connection->input);
                    std::string method;
                    std::string target;
                    in >> method >> target;
                    state->targets.push_back(target);
                    const std::string path = target.substr(0, target.find('?'));
                    const auto it = state->responses.find(path);
                    connection->output = it == state->responses.end() ? reply(200) : it->second;
                    if (state->held.contains(path)) {
                        state->open.push_back(connection);
                        boost::asio::async_write(
                            connection->socket, boost::asio::buffer(connection->output),
                            [connection](const boost::system::error_code&, std::size_t) {});
                        return;
                    }
                    boost::asio::async_write(connection->socket, boost::asio::buffer(connection->output),
                                             [connection](const boost::system::error_code&, std::size_t) {
                                                 boost::system::error_code ignored;
                                                 connection->socket.shutdown(
                                                     boost::asio::ip::tcp::socket::shutdown_both, ignored);
                                                 connection->socket.close(ignored);
                                             });
                });
            accept(acceptor, state);
        });
    }

    std::shared_ptr<State> state_;
    std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
};

// A driver whose requests, start-up parsers, PTZ facts and presets the test
// chooses. Its templates name the path "/raw/..."; the form it gives for a
// device (getDeviceRequest) names "/dev/...", so a peer that sees "/raw/"
// shows a request taken without the device's form.
class ScriptedDriver : public BaseHttpApi {
  public:
    int32_t getKind() const override { return IpCameraKind; }
    std::string getFriendlyName() const override { return "Scripted | Camera"; }
    std::string getTypeName() const override { return "Scripted.Camera"; }

    // A GET of "{15}://{3}:{9}/raw/<path>", or of `url` as given when it has "://".
    void add(int id, const std::string& path, int32_t parseErrorReplies = 0, int mode = Request::ModeOne) {
        const std::string url = path.find("://") != std::string::npos ? path : "{15}://{3}:{9}/raw/" + path;
        addRequest(id, Request(url, std::string(), nullptr, 0, mode, Request::MethodGet, parseErrorReplies));
    }

    bool getDeviceRequest(int id, const Container* device, Request& out) const override {
        Request request;
        if (!getRequest(id, request)) return false;
        const std::size_t at = request.url.find("/raw/");
        if (at != std::string::npos && device) request.url.replace(at, 5, "/dev/");
        out = request;
        return true;
    }

    // The results the parser of a request returns, one per reply; the last
    // one repeats. A request without a script has no parser.
    void parse(int id, std::deque<int> results, std::string error = {}) {
        results_[id] = std::move(results);
        errors_[id] = std::move(error);
    }
    int getInitRequestParser(int requestId, Network::Parser::IInitRequestParserPtr& out) const override {
        if (!results_.count(requestId)) return -1;
        out = std::make_shared<Parser>(const_cast<ScriptedDriver*>(this));
        return 0;
    }

    int32_t getPtzCapabilities() const override { return ptz; }
    int getPresetCount() const override { return presetCount; }
    std::vector<PtzPreset> getPresets() const override { return presets; }

    int32_t ptz = 0;
    int presetCount = 0;
    std::vector<PtzPreset> presets;
    // What each parser was given, per request id, in order.
    std::map<int, std::vector<std::string>> parsed;
    // Run by the parser of a request id before it answers: a parser that
    // throws, as one may on a reply it cannot hold.
    std::map<int, std::function<void()>> raise;

  private:
    class Parser : public Network::Parser::IInitRequestParser {
      public:
        explicit Parser(ScriptedDriver* driver) : driver_(driver) {}
        int parse(int requestId, const uint8_t* begin, const uint8_t* end, Container*,
                  std::string& error) override {
            driver_->parsed[requestId].emplace_back(reinterpret_cast<const char*>(begin),
                                                    static_cast<std::size_t>(end - begin));
            if (const auto it = driver_->raise.find(requestId); it != driver_->raise.end()) it->second();
            std::deque<int>& results = driver_->results_[requestId];
            const int result = results.front();
            if (results.size() > 1) results.pop_front();
            error = driver_->errors_[requestId];
            return result;
        }

      private:
        ScriptedDriver* driver_;
    };

    std::map<int, std::deque<int>> results_;
    std::map<int, std::string> errors_;
};

class RecordingClientDelegate : public Recorder::IClientDelegate {
  public:
    void clientInitComplete() override {
        ++complete;
        if (onResult) onResult();
    }
    void clientInitFailed() override {
        ++failed;
        if (onResult) onResult();
    }
    int results() const { return complete + failed; }

    int complete = 0;
    int failed = 0;
    std::function<void()> onResult;
};

}  // namespace QVLib::Testing
