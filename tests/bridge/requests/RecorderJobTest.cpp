// The life of one recorder job: it reports once, a failure reaches its
// completion with a text, nothing arrives after cancel() or once the job is
// gone, and a completion may destroy its own job.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "bridge/requests/QVMHServer.h"
#include "bridge/streams/FakeLoaders.h"
#include "devices/Velmora/VelmoraNvrApi.h"

namespace Bridge {
namespace {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ParamName;
using Testing::FakeLoader;

// Makes fake loaders and keeps every delegate it handed out, so a test can
// play a loader whose report was already on its way when the job let it go.
class KeepingLoaderFactory final : public QVUrlLoaderFactory {
  public:
    KeepingLoaderFactory() : QVUrlLoaderFactory(LoaderContext()) {}

    UrlLoaderPtr loaderWithCredentials(const Credentials&, const QVLib::Request& request,
                                       UrlLoaderCallbackPtr delegate, int key,
                                       const QVLib::Container* cont) const override {
        auto loader = std::make_shared<FakeLoader>(delegate, nullptr, key, "one");
        loader->setStringRequest(QVLib::Container::expandTemplate(cont, request.url));
        loader->setHttpMethod(QVLib::Request::methodName(request));
        made.push_back(loader);
        delegates.push_back(std::move(delegate));
        return loader;
    }

    mutable std::vector<std::shared_ptr<FakeLoader>> made;
    mutable std::vector<UrlLoaderCallbackPtr> delegates;
};

AutoContainer makeRecorder() {
    AutoContainer recorder = Container::create();
    recorder->setApi(QVLib::VelmoraNvrApi::getInstance());
    recorder->setParam(ParamName::Protocol, "http");
    recorder->setParam(ParamName::Address, "10.0.0.5");
    recorder->setParamInt(ParamName::Port, 47127);
    return recorder;
}

class RecorderJobs : public ::testing::Test {
  protected:
    static void answer(FakeLoader& loader, const std::string& body) {
        loader.setAllResponseHeaderFields({{"Content-Type", "application/json"}});
        loader.completeWith({body.begin(), body.end()});
    }

    // A report that arrives although the loader was told to forget the
    // job: the delegate the loader was given hears it anyway.
    void lateReport(std::size_t index, const std::string& body) {
        FakeLoader& loader = *loaders->made.at(index);
        loader.setAllResponseHeaderFields({{"Content-Type", "application/json"}});
        loader.receive({body.begin(), body.end()});
        loaders->delegates.at(index)->urlLoaderDidReceiveData(loader);
        loaders->delegates.at(index)->urlLoaderComplete(loader);
        loaders->delegates.at(index)->urlLoaderDidFailWithError(loader, LoaderError{"posix", 1, "late"});
    }

    AutoContainer recorder = makeRecorder();
    std::shared_ptr<KeepingLoaderFactory> loaders = std::make_shared<KeepingLoaderFactory>();
    QVMHServer server{recorder.get(), loaders};
    int calls = 0;
    RecorderReply last;
    RecorderCompletion count = [this](const RecorderReply& reply) {
        ++calls;
        last.error = reply.error;
        last.id = reply.id;
    };
};

TEST_F(RecorderJobs, ReportsOnceWhateverTheLoaderRepeats) {
    auto job = server.job({RecorderOps::AddUser, "{}"});
    ASSERT_EQ(job->start(count), 0);
    EXPECT_TRUE(job->isRunning());
    answer(*loaders->made.at(0), R"({"success":"1","id":"8"})");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last.error, std::nullopt);
    EXPECT_EQ(last.id, 8);
    EXPECT_FALSE(job->isRunning());
    // The job let its loader go; a report still under way reaches nobody.
    EXPECT_FALSE(loaders->made.at(0)->hasDelegate());
    EXPECT_EQ(job->loader(), nullptr);
    lateReport(0, R"({"success":"1","id":"9"})");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last.id, 8);
}

TEST_F(RecorderJobs, FailuresReachTheCompletionWithATextOnce) {
    struct Case {
        std::string what;
        std::function<void(FakeLoader&)> end;
        std::string error;
    };
    const Case cases[] = {
        {"transport",
         [](FakeLoader& l) {
             l.failWith(LoaderError{"url", LoaderError::kTimedOut, ""});
         },
         "url error -1001"},
        {"described",
         [](FakeLoader& l) {
             l.failWith(LoaderError{"posix", 1, "connection refused"});
         },
         "connection refused"},
        {"refused", [](FakeLoader& l) { answer(l, R"({"success":"0","message":"No"})"); }, "No"},
        {"not json", [](FakeLoader& l) { answer(l, "<html>"); }, ReplyFields::parserErrorText(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls = 0;
        auto job = server.job({RecorderOps::UpdateUser, "{}"});
        ASSERT_EQ(job->start(count), 0);
        c.end(*loaders->made.back());
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(last.error, c.error);
        c.end(*loaders->made.back());
        EXPECT_EQ(calls, 1);
    }
}

TEST_F(RecorderJobs, NothingArrivesAfterCancel) {
    struct Case {
        std::string what;
        // What happened on the wire before cancel().
        std::function<void(FakeLoader&)> before;
    };
    const Case cases[] = {
        {"before any reply", [](FakeLoader&) {}},
        {"while the reply arrives",
         [](FakeLoader& l) {
             l.setAllResponseHeaderFields({{"Content-Type", "application/json"}});
             l.receive({'[', '{'});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls = 0;
        auto job = server.job(RecorderOps::ListCameras);
        ASSERT_EQ(job->start(count), 0);
        const std::size_t index = loaders->made.size() - 1;
        FakeLoader& loader = *loaders->made.at(index);
        c.before(loader);
        job->cancel();
        EXPECT_FALSE(job->isRunning());
        EXPECT_EQ(loader.cancels, 1);
        EXPECT_FALSE(loader.hasDelegate());
        lateReport(index, "[]");
        EXPECT_EQ(calls, 0);
        // Cancelled, a job does not start again, and cancels twice harmlessly.
        EXPECT_EQ(job->start(count), -1);
        job->cancel();
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(loader.cancels, 1);
    }
    // Cancelled before its start: it never sends.
    auto idle = server.job(RecorderOps::ListCameras);
    idle->cancel();
    EXPECT_EQ(idle->start(count), -1);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(loaders->made.size(), 2u);
}

TEST_F(RecorderJobs, ADestroyedJobIsCancelled) {
    auto job = server.job(RecorderOps::GetSystemInfo);
    ASSERT_EQ(job->start(count), 0);
    FakeLoader& loader = *loaders->made.at(0);
    loader.receive({'{'});
    job.reset();
    EXPECT_EQ(loader.cancels, 1);
    EXPECT_FALSE(loader.hasDelegate());
    // The loader's report comes after the job is gone (AddressSanitizer
    // sees any use of it).
    lateReport(0, R"({"a":"1"})");
    EXPECT_EQ(calls, 0);

    // The recorder Container goes with the job, not with the loader.
    AutoContainer held = Container::create();
    held->setApi(QVLib::VelmoraNvrApi::getInstance());
    const int before = held->getRefCount();
    auto holding = std::make_unique<RecorderJob>(held.get(), loaders, RecorderOps::GetSystemInfo);
    ASSERT_EQ(holding->start(count), 0);
    EXPECT_GT(held->getRefCount(), before);
    holding.reset();
    EXPECT_EQ(held->getRefCount(), before);
}

TEST_F(RecorderJobs, ACompletionMayDestroyItsJobAndStartAnother) {
    std::unique_ptr<RecorderJob> job = server.job(RecorderOps::ListCameras);
    std::unique_ptr<RecorderJob> next;
    std::size_t children = 0;
    ASSERT_EQ(job->start([&](const RecorderReply& reply) {
        // What the reply points to stays valid while its job goes.
        job.reset();
        children = reply.list ? static_cast<std::size_t>(reply.list->getChildCount()) : 99;
        next = server.job(RecorderOps::ListCameras);
        next->start(count);
    }),
              0);
    answer(*loaders->made.at(0), R"([{"Id":"1"},{"Id":"2"}])");
    EXPECT_EQ(job, nullptr);
    EXPECT_EQ(children, 2u);
    ASSERT_EQ(loaders->made.size(), 2u);
    EXPECT_TRUE(next->isRunning());

    // A start that fails reports at once, and the completion may drop the
    // job there too.
    QVLib::AutoContainer bare = Container::create();
    auto failing = std::make_unique<RecorderJob>(bare.get(), loaders, RecorderOps::ListCameras);
    OptionalText error;
    EXPECT_EQ(failing->start([&](const RecorderReply& reply) {
        error = reply.error;
        failing.reset();
    }),
              -2);
    EXPECT_EQ(failing, nullptr);
    EXPECT_EQ(error, "missing api");

    // Cancelling the job from its own completion changes nothing.
    auto self = server.job(RecorderOps::GetSystemInfo);
    int heard = 0;
    ASSERT_EQ(self->start([&](const RecorderReply&) {
        ++heard;
        self->cancel();
    }),
              0);
    loaders->made.back()->failWith(LoaderError{"posix", 1, "down"});
    EXPECT_EQ(heard, 1);
}

}  // namespace
}  // namespace Bridge
