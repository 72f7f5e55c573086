// Stand-ins for what the API front talks to: the user store, the token
// store, an endpoint that records its calls and a connection that records
// its reply.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Services/QVILocalAccessToken.h"
#include "api/BaseCrud.h"
#include "api/IUserAuthenticator.h"

namespace QVTest {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ParamName;

class FakeUsers : public QVLib::HttpServer::IUserAuthenticator {
  public:
    // Adds a user; `role` < 0 leaves "Role" out; `cameras` become children.
    AutoContainer add(int id, const std::string& name, const std::string& password, int role,
                      const std::vector<int>& cameras = {}) {
        AutoContainer user = Container::create();
        user->setParamInt(ParamName::Id, id);
        user->setParam(ParamName::Name, name);
        if (role >= 0) user->setParamInt(ParamName::Role, role);
        for (const int camera : cameras) user->createChild()->setParamInt(ParamName::Id, camera);
        users_[name] = {password, user};
        return user;
    }
    void erase(const std::string& name) { users_.erase(name); }
    void setPassword(const std::string& name, const std::string& password) {
        users_.at(name).first = password;
    }

    // The stored "hash" is the password behind a prefix; an unknown name
    // gets one that no password matches.
    StoredPassword storedPassword(const std::string& name) override {
        const auto it = users_.find(name);
        if (it == users_.end()) return {"unknown", false};
        return {kPrefix + it->second.first, true};
    }
    Match checkPassword(const std::string& hash, const std::string& password) const override {
        ++calls;
        return hash == kPrefix + password ? Match::Yes : Match::No;
    }
    AutoContainer completeLogin(const std::string& name, const std::string& hash, const std::string&,
                                Match match) override {
        const auto it = users_.find(name);
        if (match == Match::No || it == users_.end() || kPrefix + it->second.first != hash) return {};
        return it->second.second;
    }
    // Password checks made: the costly step.
    mutable std::atomic<int> calls = 0;

  private:
    static inline const std::string kPrefix = "plain:";
    std::map<std::string, std::pair<std::string, AutoContainer>> users_;
};

class FakeTokenStore : public QVLib::QVILocalAccessToken {
  public:
    std::string getLocalAccessToken() override { return token; }
    int setLocalAccessToken(const std::string& value) override {
        token = value;
        return 0;
    }
    std::string token;
};

// One reply as the connection saw it.
struct RecordedReply {
    int status = 0;
    QVLib::HttpServer::HeadFields fields;
    std::string body;

    std::string field(const std::string& name) const {
        for (const auto& [n, v] : fields)
            if (n == name) return v;
        return {};
    }
    // A member of a JSON reply, empty when absent or not JSON.
    std::string json(const std::string& name) const {
        try {
            std::istringstream in(body);
            boost::property_tree::ptree tree;
            boost::property_tree::read_json(in, tree);
            return tree.get<std::string>(name, "");
        } catch (...) {
            return {};
        }
    }
    std::string message() const { return json("message"); }
    // One line for tables of cases: "401", "307 <Location>", the error
    // message, or a recording endpoint's "<operation>[ <id>] u<user> r<role>".
    std::string outcome() const {
        if (status != 200) return status == 307 ? "307 " + field("Location") : std::to_string(status);
        if (json("success") == "false") return message();
        const std::string id = json("id");
        return message() + (id.empty() ? "" : " " + id) + " u" + json("user") + " r" + json("role");
    }
};

class FakeConnection : public QVLib::HttpServer::IConnection {
  public:
    void start() override {}
    void finish() override { finished = true; }
    std::error_code sendHead(int status, const QVLib::HttpServer::HeadFields& fields) override {
        replies.push_back({status, fields, {}});
        ++queued;
        return {};
    }
    std::error_code send(const std::vector<QVLib::HttpServer::ByteRange>& ranges) override {
        if (replies.empty()) replies.emplace_back();
        for (const auto& range : ranges)
            replies.back().body.append(static_cast<const char*>(range.data), range.size);
        ++queued;
        return {};
    }
    bool isClosed() const override { return false; }
    std::size_t getSendQueueLength() const override { return queued; }
    void setRequestPath(const std::string& path) override { requestPaths.push_back(path); }

    std::vector<RecordedReply> replies;
    std::vector<std::string> requestPaths;
    std::size_t queued = 0;
    bool finished = false;
};

// An endpoint that answers every operation with a success naming it and
// records what it was called with.
class RecordingCrud : public QVLib::HttpServer::BaseCrud {
  public:
    struct Call {
        std::string operation;
        std::string id;
        int userId = 0;
        int role = 0;
    };
    using Request = QVLib::HttpServer::Request;
    using ResponderPtr = QVLib::HttpServer::ResponderPtr;

    void list(Request& request, ResponderPtr responder) override { answer("list", "", request, *responder); }
    void create(Request& request, ResponderPtr responder) override {
        answer("create", "", request, *responder);
    }
    void read(Request& request, ResponderPtr responder, const std::string& id) override {
        answer("read", id, request, *responder);
    }
    void update(Request& request, ResponderPtr responder, const std::string& id) override {
        answer("update", id, request, *responder);
    }
    void remove(Request& request, ResponderPtr responder, const std::string& id) override {
        answer("remove", id, request, *responder);
    }

    std::vector<Call> calls;

  private:
    void answer(const std::string& operation, const std::string& id, const Request& request,
                QVLib::HttpServer::Responder& responder) {
        calls.push_back({operation, id, request.userId, request.role});
        responder.sendSuccess(
            operation,
            {{"id", id}, {"user", std::to_string(request.userId)}, {"role", std::to_string(request.role)}});
    }
};

}  // namespace QVTest
