// Requests per second through the API front's access check and route, on the
// service thread: with the local access token, and with a user's password
// against the recorder's user store (PBKDF2-HMAC-SHA256, 10,000 rounds).
//
// - Token: the local access token; no password check.
// - PasswordEachRequestChecked: every request checks the password against
//   its hash on the service thread, as each one did before checked logins
//   were remembered (the clock moves past the memory before each request).
// - PasswordRemembered: the same credentials again within the memory's
//   lifetime, as a polling client sends them.
// - GuessHeldBack: a wrong password from an address in its backoff,
//   answered without a check.
// Each benchmark reports "requests/s".
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Services/QVILocalAccessToken.h"
#include "QVLib/Util/Clock.h"
#include "api/BaseCrud.h"
#include "api/HttpRecorderApi.h"
#include "api/IUserAuthenticator.h"
#include "api/unit/FrontTestSupport.h"
#include "recorder/Recorder/Users/UserStore.h"

namespace {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ParamName;
using QVLib::HttpServer::Request;
using UserStore = QVLib::Recorder::UserStore;

class Logins final : public QVLib::HttpServer::IUserAuthenticator {
  public:
    Logins() : root_(Container::create()), store_([this] { return users(); }, [] { return 0; }) {
        Container* user = users()->createChild();
        user->setParamInt(ParamName::Id, 1);
        user->setParam(ParamName::Name, "admin");
        user->setParamInt(ParamName::Role, 0);
        user->setParam(ParamName::Password, UserStore::hashPassword("secret1"));
    }
    StoredPassword storedPassword(const std::string& name) override {
        UserStore::StoredPassword stored = store_.storedPassword(name);
        return {std::move(stored.hash), stored.userExists};
    }
    Match checkPassword(const std::string& hash, const std::string& password) const override {
        switch (UserStore::checkPassword(hash, password)) {
            case UserStore::Match::Yes:
                return Match::Yes;
            case UserStore::Match::YesLegacy:
                return Match::YesLegacy;
            case UserStore::Match::No:
                break;
        }
        return Match::No;
    }
    AutoContainer completeLogin(const std::string& name, const std::string& hash, const std::string& password,
                                Match match) override {
        return store_.completeLogin(name, hash, password,
                                    match == Match::Yes         ? UserStore::Match::Yes
                                    : match == Match::YesLegacy ? UserStore::Match::YesLegacy
                                                                : UserStore::Match::No);
    }

  private:
    Container* users() { return root_->getNamedChild(QVLib::ContainerType::Users); }
    AutoContainer root_;
    UserStore store_;
};

class Answering final : public QVLib::HttpServer::BaseCrud {
  public:
    void list(Request&, QVLib::HttpServer::ResponderPtr responder) override { responder->sendSuccess("ok"); }
};

struct Front {
    Front() {
        front.addCrud("/qvnvr/devices", std::make_shared<Answering>());
        front.startLocalAccessServer(8080);
    }
    Logins users;
    QVTest::FakeTokenStore tokens;
    std::shared_ptr<QVLib::ManualClock> clock = std::make_shared<QVLib::ManualClock>();
    QVLib::HttpRecorderApi front{users, tokens, clock};
};

int serve(Front& f, const std::string& user, const std::string& password, const std::string& address) {
    Request request;
    request.connectionKind = "HTTPS";
    request.remoteAddress = address;
    request.userName = user;
    request.password = password;
    request.method = "GET";
    request.url = "/qvnvr/devices";
    auto connection = std::make_shared<QVTest::FakeConnection>();
    f.front.handleRequest(request, connection);
    return connection->replies.empty() ? 0 : connection->replies.front().status;
}

void report(benchmark::State& state) {
    state.counters["requests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void Token(benchmark::State& state) {
    Front f;
    for (auto _ : state)
        if (serve(f, "", f.tokens.token, "10.0.0.5") != 200) state.SkipWithError("refused");
    report(state);
}

void PasswordEachRequestChecked(benchmark::State& state) {
    Front f;
    for (auto _ : state) {
        f.clock->advance(std::chrono::minutes(1));
        if (serve(f, "admin", "secret1", "10.0.0.5") != 200) state.SkipWithError("refused");
    }
    report(state);
}

void PasswordRemembered(benchmark::State& state) {
    Front f;
    for (auto _ : state)
        if (serve(f, "admin", "secret1", "10.0.0.5") != 200) state.SkipWithError("refused");
    report(state);
}

void GuessHeldBack(benchmark::State& state) {
    Front f;
    // Enough distinct wrong guesses to begin the backoff.
    for (int i = 0; i < 10; ++i) serve(f, "admin", "guess" + std::to_string(i), "10.0.0.66");
    for (auto _ : state)
        if (serve(f, "admin", "another guess", "10.0.0.66") != 401) state.SkipWithError("not held back");
    report(state);
}

BENCHMARK(Token);
BENCHMARK(PasswordEachRequestChecked);
BENCHMARK(PasswordRemembered);
BENCHMARK(GuessHeldBack);

}  // namespace
