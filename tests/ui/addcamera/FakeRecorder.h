// A recorder that answers the numbered requests from a table: each request
// a job sends is held until the test calls answer(), which replies to every
// pending one with the table's entry for its number. The test sees what was
// sent (number, URL, method, body) and whether a job let its request go.
//
// A request left unanswered keeps its job alive, as a real connection would
// until it timed out; when the fake recorder goes, its open requests fail,
// as a connection does when the recorder goes away.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QJsonDocument>
#include <QVariantMap>

#include "QVLib/Container/Container.h"
#include "bridge/requests/QVMHServer.h"
#include "bridge/streams/FakeLoaders.h"
#include "devices/Velmora/VelmoraNvrApi.h"

namespace QVTest {

class FakeRecorder final : public Bridge::QVMIServer {
  public:
    struct Answer {
        Answer() = default;
        Answer(std::string body, std::optional<Bridge::LoaderError> failure = std::nullopt,
               int status = 200,  // NOLINT
               std::string contentType = "application/json")
            : body(std::move(body)),
              failure(std::move(failure)),
              status(status),
              contentType(std::move(contentType)) {}
        Answer(const char* body) : Answer(std::string(body)) {}  // NOLINT: a table of texts

        std::string body;
        // A transport failure instead of a reply.
        std::optional<Bridge::LoaderError> failure;
        int status = 200;
        std::string contentType = "application/json";
    };
    struct Sent {
        int number = 0;
        std::string method;
        std::shared_ptr<Bridge::Testing::FakeLoader> loader;
        bool answered = false;
        std::string body() const { return loader->bodyString().value_or(""); }
        std::string url() const { return loader->stringRequest(); }
        // The body's JSON object, each member as text.
        std::string field(const char* name) const {
            return QJsonDocument::fromJson(QByteArray::fromStdString(body()))
                .toVariant()
                .toMap()
                .value(QString::fromLatin1(name))
                .toString()
                .toStdString();
        }
        bool urlEndsWith(const std::string& path) const {
            const std::string u = url();
            return u.size() >= path.size() && u.compare(u.size() - path.size(), path.size(), path) == 0;
        }
        // The job still listens (neither answered nor cancelled).
        bool open() const { return !answered && loader->hasDelegate(); }
    };

    FakeRecorder() : recorder_(QVLib::Container::create()) {
        recorder_->setApi(QVLib::VelmoraNvrApi::getInstance());
        recorder_->setParam(QVLib::ParamName::Protocol, "http");
        recorder_->setParam(QVLib::ParamName::Address, "127.0.0.1");
        recorder_->setParamInt(QVLib::ParamName::Port, 47127);
    }

    ~FakeRecorder() override { hangUp(); }
    FakeRecorder(const FakeRecorder&) = delete;
    FakeRecorder& operator=(const FakeRecorder&) = delete;

    QVLib::Container* container() const override { return recorder_.get(); }
    std::unique_ptr<Bridge::RecorderJob> job(Bridge::RecorderRequest request) const override {
        auto loaders = std::make_shared<Factory>(const_cast<FakeRecorder*>(this), request.operation.number);
        return std::make_unique<Bridge::RecorderJob>(recorder_.get(), loaders, std::move(request));
    }
    void mergeCameras(QVLib::Container*, const CameraTouched&) override {}
    void mergeMapInfo(QVLib::Container*) override {}

    // Replies to every open request from the table (a number the table
    // lacks stays open); returns how many were answered.
    int answer() {
        int count = 0;
        // A reply may send new requests: answer only those open now.
        const std::size_t end = sent.size();
        for (std::size_t i = 0; i < end; ++i) {
            if (!sent[i].open()) continue;
            const auto found = table.find(sent[i].number);
            if (found == table.end()) continue;
            sent[i].answered = true;
            std::shared_ptr<Bridge::Testing::FakeLoader> loader = sent[i].loader;
            const Answer& a = found->second;
            ++count;
            if (a.failure) {
                // A status with a failure: the loaders fail a reply outside 2xx.
                loader->status = a.status;
                loader->failWith(*a.failure);
                continue;
            }
            loader->status = a.status;
            loader->setAllResponseHeaderFields({{"Content-Type", a.contentType}});
            loader->completeWith({a.body.begin(), a.body.end()});
        }
        return count;
    }

    // Fails every open request, as a closed connection would.
    void hangUp() {
        std::vector<std::shared_ptr<Bridge::Testing::FakeLoader>> open;
        for (Sent& s : sent)
            if (s.open()) {
                s.answered = true;
                open.push_back(s.loader);
            }
        for (const auto& loader : open)
            loader->failWith(Bridge::LoaderError{"posix", 104, "connection reset"});
    }

    std::vector<const Sent*> sentWith(int number) const {
        std::vector<const Sent*> out;
        for (const Sent& s : sent)
            if (s.number == number) out.push_back(&s);
        return out;
    }
    int openCount() const {
        int count = 0;
        for (const Sent& s : sent) count += s.open() ? 1 : 0;
        return count;
    }

    std::map<int, Answer> table;
    std::vector<Sent> sent;

  private:
    class Factory final : public Bridge::QVUrlLoaderFactory {
      public:
        Factory(FakeRecorder* owner, int number)
            : QVUrlLoaderFactory(Bridge::LoaderContext()), owner_(owner), number_(number) {}
        Bridge::UrlLoaderPtr loaderWithCredentials(const Bridge::Credentials&, const QVLib::Request& request,
                                                   Bridge::UrlLoaderCallbackPtr delegate, int key,
                                                   const QVLib::Container* cont) const override {
            auto loader =
                std::make_shared<Bridge::Testing::FakeLoader>(std::move(delegate), nullptr, key, "one");
            loader->setStringRequest(QVLib::Container::expandTemplate(cont, request.url));
            owner_->sent.push_back({number_, QVLib::Request::methodName(request), loader, false});
            return loader;
        }

      private:
        FakeRecorder* owner_;
        int number_;
    };

    QVLib::AutoContainer recorder_;
};

}  // namespace QVTest
