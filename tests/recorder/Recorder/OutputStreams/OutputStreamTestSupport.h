// Doubles and helpers of the output-stream tests.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "QVLib/Util/FileSystem.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/Recorder/OutputStreams/IOutputStream.h"
#include "recorder/Recorder/Senders/Senders.h"
#include "recorder/Recorder/Storage/IFilenameGenerator.h"

namespace QVLib::Testing {

// Names files in one folder with the recording layout; can be told to fail.
class FolderNames : public Recorder::IFilenameGenerator {
  public:
    explicit FolderNames(std::string folder) : folder_(std::move(folder)) {}
    int generateFileName(unsigned cameraId, uint64_t startTicks, int& outPathId,
                         std::string& outPath) override {
        ++calls;
        if (fail != 0) return fail;
        outPath = RecFileDB::makeFileName(folder_, static_cast<int>(cameraId), startTicks);
        if (makeFolder)
            Util::FileSystem::createDirectories(std::filesystem::path(outPath).parent_path().string());
        outPathId = 1;
        return 0;
    }
    int fail = 0;
    bool makeFolder = true;
    int calls = 0;

  private:
    std::string folder_;
};

// Records what was handed to the uploads.
class RecordingUploads : public Recorder::IFtpUploader, public Recorder::ICloudUploader {
  public:
    void addFile(const Recorder::UploadFile& file) override { ftp.push_back(file); }
    void enqueueUpload(const Recorder::UploadFile& file) override { cloud.push_back(file); }
    std::vector<Recorder::UploadFile> ftp;
    std::vector<Recorder::UploadFile> cloud;
};

// Keeps the samples it is given, with their event flags and the ticks.
class SampleSink : public Network::OutputStreams::IOutputStream {
  public:
    int32_t addSample(const AutoVideoSample& sample, bool event) override {
        samples.push_back(sample);
        events.push_back(event);
        return 0;
    }
    int32_t timeTick(double now) override {
        ticks.push_back(now);
        return 0;
    }
    int32_t flush() override {
        ++flushes;
        return 0;
    }
    std::vector<double> times() const {
        std::vector<double> out;
        for (const auto& s : samples) out.push_back(s->getTime());
        return out;
    }
    std::vector<AutoVideoSample> samples;
    std::vector<bool> events;
    std::vector<double> ticks;
    int flushes = 0;
};

// Runs the I/O context until the condition holds (at most 20 s).
inline bool runUntil(boost::asio::io_context& io, const std::function<bool()>& done) {
    // A context that ran out of work before stays stopped until restarted.
    io.restart();
    auto guard = boost::asio::make_work_guard(io);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        io.run_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace QVLib::Testing
