// The REST front behind a real plain-HTTP listener on 127.0.0.1, with a
// stand-in user store and token store, for tables of endpoint cases driven
// by raw HTTP requests. Endpoints are added before start().
//
//   EndpointHarness h;
//   h.add("/qvnvr/devices", std::make_shared<DevicesEndpoint>(fakeCameras));
//   h.start();
//   HttpReply r = h.get("/qvnvr/devices");              // with the local token
//   HttpReply r = h.post("/qvnvr/devices", body, h.as("viewer"));
//   EXPECT_TRUE(isValidJson(r.body));
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "QVLib/Util/StringUtils.h"
#include "api/HttpRecorderApi.h"
#include "api/unit/FrontTestSupport.h"
#include "server/direct/Connection.h"
#include "server/unit/ServerTestSupport.h"

namespace QVTest {

// One parsed HTTP reply; status 0 when nothing (or no head) came back.
struct HttpReply {
    int status = 0;
    std::string head;
    std::string body;

    // The value of the first header field named `name` (case-insensitive).
    std::string header(const std::string& name) const {
        std::size_t pos = head.find("\r\n");
        while (pos != std::string::npos && pos + 2 < head.size()) {
            const std::size_t start = pos + 2;
            const std::size_t end = head.find("\r\n", start);
            const std::string line =
                head.substr(start, end == std::string::npos ? std::string::npos : end - start);
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos && line.size() > colon && name.size() == colon) {
                bool same = true;
                for (std::size_t i = 0; i < colon && same; ++i)
                    same = std::tolower(static_cast<unsigned char>(line[i])) ==
                           std::tolower(static_cast<unsigned char>(name[i]));
                if (same) {
                    std::size_t v = colon + 1;
                    while (v < line.size() && line[v] == ' ') ++v;
                    return line.substr(v);
                }
            }
            pos = end;
        }
        return {};
    }
    // A member of a JSON body ("a.b" walks into objects), empty when absent
    // or when the body is not JSON.
    std::string json(const std::string& path) const {
        RecordedReply r;
        r.body = body;
        return r.json(path);
    }
    std::string message() const { return json("message"); }
    bool success() const { return json("success") == "true"; }
};

inline HttpReply parseReply(const std::string& raw) {
    HttpReply reply;
    const std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos || raw.rfind("HTTP/1.", 0) != 0) return reply;
    reply.head = raw.substr(0, end + 2);
    reply.body = raw.substr(end + 4);
    const std::size_t space = raw.find(' ');
    if (space != std::string::npos && space < end) reply.status = std::atoi(raw.c_str() + space + 1);
    return reply;
}

// Whether `text` parses as JSON with python3's json module (the reference
// reader the issue names). Where python3 is missing the test should skip
// through QV_REQUIRE_PEER; this returns false then.
inline bool isValidJson(const std::string& text) {
    char name[] = "/tmp/qv_json_XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return false;
    {
        std::ofstream out(name, std::ios::binary);
        out << text;
    }
    ::close(fd);
    const std::string command =
        std::string("/usr/bin/python3 -c 'import json,sys; json.load(open(sys.argv[1]))' ") + name +
        " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    std::remove(name);
    return status == 0;
}

inline bool havePython3() {
    return ::access("/usr/bin/python3", X_OK) == 0;
}

class EndpointHarness {
  public:
    // Users made by default: "admin" (id 1, role 0, every camera) and
    // "viewer" (id 2, role 2, camera 3 only). Add more through users().
    EndpointHarness() {
        users_.add(1, "admin", "secret1", 0);
        users_.add(2, "viewer", "secret2", 2, {3});
        passwords_["admin"] = "secret1";
        passwords_["viewer"] = "secret2";
    }
    ~EndpointHarness() { stop(); }
    EndpointHarness(const EndpointHarness&) = delete;
    EndpointHarness& operator=(const EndpointHarness&) = delete;

    FakeUsers& users() { return users_; }
    // Adds a user that as() can name.
    void addUser(int id, const std::string& name, const std::string& password, int role,
                 const std::vector<int>& cameras = {}) {
        users_.add(id, name, password, role, cameras);
        passwords_[name] = password;
    }
    QVLib::HttpRecorderApi& front() { return *front_; }
    boost::asio::io_context& io() { return service_.io; }
    // Runs `f` on the service thread and waits for it.
    template <typename F>
    void onService(F&& f) {
        service_.run(std::forward<F>(f));
    }

    void add(const std::string& path, std::shared_ptr<QVLib::HttpServer::BaseCrud> endpoint) {
        front_->addCrud(path, std::move(endpoint));
    }

    void start() {
        using namespace QVLib::HttpServer;
        server_ = std::make_shared<Server>(
            service_.io, front_, std::make_shared<ConnectionFactory>(), 0, false, port_,
            QVLib::HttpServer::ServerOptions::withClock(QVLib::makeSystemClock()));
        ASSERT_NE(port_, 0);
        service_.run([&] {
            server_->start();
            front_->startLocalAccessServer(port_);
        });
    }
    void stop() {
        if (server_) service_.run([&] { server_->stop(); });
        server_.reset();
        service_.stop();
    }
    uint16_t port() const { return port_; }

    // The Authorization line (with its CRLF) of the local token, of a user,
    // or none.
    std::string token() const { return basicLine("", tokens_.token); }
    std::string as(const std::string& user) const {
        const auto it = passwords_.find(user);
        return basicLine(user, it == passwords_.end() ? std::string() : it->second);
    }
    static std::string basicLine(const std::string& user, const std::string& password) {
        const std::string pair = user + ":" + password;
        return "Authorization: Basic " + QVLib::base64Encode(pair.data(), pair.size()) + "\r\n";
    }

    // Sends one request and reads the reply to the end. `auth` defaults to
    // the local token; pass "" for none. `body` gets a Content-Length.
    HttpReply request(const std::string& method, const std::string& pathAndQuery,
                      const std::string& body = {}, std::optional<std::string> auth = std::nullopt,
                      const std::string& extraHeaders = {}) {
        return parseReply(raw(method, pathAndQuery, body, std::move(auth), extraHeaders));
    }
    std::string raw(const std::string& method, const std::string& pathAndQuery, const std::string& body = {},
                    std::optional<std::string> auth = std::nullopt, const std::string& extraHeaders = {}) {
        std::string bytes =
            method + " " + pathAndQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        bytes += auth ? *auth : token();
        bytes += extraHeaders;
        if (!body.empty() || method == "POST" || method == "PUT")
            bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        bytes += "\r\n" + body;
        // A generous limit: on a loaded machine under a sanitizer a large
        // reply, or one that makes the Recorder write its files, can take
        // many seconds; a server that never answers still ends the test.
        Client client(port_, kReplyLimitMs);
        if (!client.connected || !client.write(bytes)) return {};
        return client.readToEnd().value_or(std::string());
    }
    HttpReply get(const std::string& pathAndQuery, std::optional<std::string> auth = std::nullopt) {
        return request("GET", pathAndQuery, {}, std::move(auth));
    }
    HttpReply post(const std::string& pathAndQuery, const std::string& body,
                   std::optional<std::string> auth = std::nullopt) {
        return request("POST", pathAndQuery, body, std::move(auth));
    }
    HttpReply put(const std::string& pathAndQuery, const std::string& body,
                  std::optional<std::string> auth = std::nullopt) {
        return request("PUT", pathAndQuery, body, std::move(auth));
    }
    HttpReply del(const std::string& pathAndQuery, std::optional<std::string> auth = std::nullopt) {
        return request("DELETE", pathAndQuery, {}, std::move(auth));
    }

  private:
    static constexpr int kReplyLimitMs = 60000;
    FakeUsers users_;
    FakeTokenStore tokens_;
    std::map<std::string, std::string> passwords_;
    // Before the front: endpoints that keep timers on the I/O context are
    // destroyed while it still exists.
    ServiceThread service_;
    std::shared_ptr<QVLib::HttpRecorderApi> front_ =
        std::make_shared<QVLib::HttpRecorderApi>(users_, tokens_, QVLib::makeSystemClock());
    std::shared_ptr<QVLib::HttpServer::Server> server_;
    uint16_t port_ = 0;
};

}  // namespace QVTest
