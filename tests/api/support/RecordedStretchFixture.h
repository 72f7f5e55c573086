// Real recordings in a temporary catalogue, read by the recorder's own media
// operations behind the REST front on a real listener: the fixture of the
// recorded picture and export endpoint tests. The recorder counts its
// storage reads (a stretch read, or its files listed) so tests can tell a
// kept stretch from one read again.
//
// The catalogue belongs to one thread for the life of the process, as it
// does in the service. Each test's listener runs a service thread of its
// own, so every catalogue call (making it, recording, reading) goes to one
// process-wide catalogue thread and the caller waits for it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Util/Time.h"
#include "api/support/EndpointHarness.h"
#include "recorder/Recorder/Interfaces/IRecImage.h"
#include "recorder/Recorder/Interfaces/IRecInfo.h"
#include "recorder/Recorder/Operations/Media/MediaOperations.h"
#include "recorder/Recorder/Storage/Readers/RecordedPictures.h"
#include "recorder/Recorder/StorageReaders/ReaderTestSupport.h"
#include "recorder/Database/TestCatalogue.h"

namespace QVTest {

// 2018-05-01T10:00:00.000Z in seconds since 2001-01-01.
inline const double kStretchT0 = QVLib::Time::from3339("2018-05-01T10:00:00.000Z")->getCFAbsoluteTime();

// The RFC 3339 text of kStretchT0 + seconds, as a client sends it.
inline std::string stretchTime(double seconds) {
    return QVLib::Time::fromCFAbsoluteTime(kStretchT0 + seconds).to3339Z();
}

class CatalogueThread {
  public:
    static CatalogueThread& instance() {
        static CatalogueThread thread;
        return thread;
    }
    // Runs `f` on the catalogue thread and waits for it; what it throws is
    // thrown here.
    template <typename F>
    void run(F&& f) {
        if (std::this_thread::get_id() == thread_.get_id()) {
            f();
            return;
        }
        std::packaged_task<void()> task(std::forward<F>(f));
        std::future<void> done = task.get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
        done.get();
    }
    ~CatalogueThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

  private:
    CatalogueThread() : thread_([this] { loop(); }) {}
    void loop() {
        for (;;) {
            std::packaged_task<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

template <typename F>
void onCatalogue(F&& f) {
    CatalogueThread::instance().run(std::forward<F>(f));
}

class CountingRecorder final : public QVLib::Recorder::CRUD::IRecImage,
                               public QVLib::Recorder::CRUD::IRecInfo {
  public:
    explicit CountingRecorder(QVLib::Container* root) : ops_(QVTest::testCatalogue(), hooks(root)) {}

    void readRecordedVideo(std::shared_ptr<QVLib::Recorder::ILiveVideoDelegate> sink, int cameraId,
                           QVLib::Time start, QVLib::Time end) override {
        ++reads;
        onCatalogue([&] { ops_.readRecordedVideo(sink, cameraId, start, end); });
    }
    int readRecordedPictures(QVLib::Recorder::Storage::RecordedPictures& pictures, int cameraId,
                             QVLib::Time start, QVLib::Time end) override {
        ++pictureReads;
        int rc = -1;
        onCatalogue([&] { rc = ops_.readRecordedPictures(pictures, cameraId, start, end); });
        moviesRead = pictures.moviesRead();
        return rc;
    }
    int listRecordedFiles(int cameraId, QVLib::Time start, QVLib::Time end,
                          std::vector<QVLib::Recorder::CRUD::RecordedFileRef>& out) override {
        ++reads;
        int rc = -1;
        onCatalogue([&] { rc = ops_.listRecordedFiles(cameraId, start, end, out); });
        return rc;
    }
    int deleteRecordings(int cameraId, QVLib::Time start, QVLib::Time end) override {
        int rc = -1;
        onCatalogue([&] { rc = ops_.deleteRecordings(cameraId, start, end); });
        return rc;
    }
    std::shared_ptr<QVLib::ScheduleTester> getScheduleTester(int scheduleId) override {
        return ops_.getScheduleTester(scheduleId);
    }
    std::shared_ptr<QVLib::Recorder::Storage::IPullFileReader> getLiveOutputReader(
        int cameraId, QVLib::Time start) override {
        return ops_.getLiveOutputReader(cameraId, start);
    }
    int getRecordedSegments(int cameraId, QVLib::Time start, QVLib::Time end,
                            std::vector<QVLib::Recorder::CRUD::RecordedInterval>& out) override {
        int rc = -1;
        onCatalogue([&] { rc = ops_.getRecordedSegments(cameraId, start, end, out); });
        return rc;
    }
    int getOldestRecording(int cameraId, QVLib::Recorder::CRUD::RecordedInterval& out) override {
        int rc = -1;
        onCatalogue([&] { rc = ops_.getOldestRecording(cameraId, out); });
        return rc;
    }

    std::atomic<int> reads{0};
    std::atomic<int> pictureReads{0};
    // Movie files read by the last set brought up to date.
    std::atomic<uint64_t> moviesRead{0};

  private:
    static QVLib::Recorder::MediaOperations::Hooks hooks(QVLib::Container* root) {
        QVLib::Recorder::MediaOperations::Hooks h;
        h.root = [root] { return root; };
        return h;
    }
    QVLib::Recorder::MediaOperations ops_;
};

class RecordedStretchTest : public QVLib::Testing::RecordingsTest {
  protected:
    void SetUp() override {
        onCatalogue([&] { RecordingsTest::SetUp(); });
        configuration_ = QVLib::Container::create();
        recorder_ = std::make_unique<CountingRecorder>(configuration_.get());
    }
    void TearDown() override {
        harness_.stop();
        onCatalogue([&] { RecordingsTest::TearDown(); });
    }
    // Records the samples as one catalogued movie (on the catalogue thread).
    void recordMovie(const std::vector<QVLib::AutoVideoSample>& samples) {
        onCatalogue([&] { record(samples); });
    }

    EndpointHarness harness_;
    QVLib::AutoContainer configuration_;
    std::unique_ptr<CountingRecorder> recorder_;
};

}  // namespace QVTest
