// Shared by the recording-chain tests: a log sink that keeps the lines, a
// small file system mounted by the test, environment switches, and samples
// made from the picture fixtures.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "QVLib/Util/Log.h"
#include "support/Peers.h"
#include "media/QuickTime/MovieTestSupport.h"

namespace QVLib::Testing {

// Keeps "message + comment" of every log line while it is installed.
class LogCapture : public ILogSink {
  public:
    static std::shared_ptr<LogCapture> install() {
        auto sink = std::make_shared<LogCapture>();
        setLogSink(sink);
        return sink;
    }
    ~LogCapture() override = default;
    void write(const char*, int, const char* message, const char* comment) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::string(message ? message : "") + " + " + (comment ? comment : ""));
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& text) const {
        for (const auto& l : lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

using QVTest::underCi;

// A tmpfs of the given size mounted on a folder of its own. Where the test
// may not mount, ok() is false with the reason; the caller skips (or, under
// CI=true, fails).
class TmpfsMount {
  public:
    explicit TmpfsMount(const std::filesystem::path& where, uint64_t bytes) : path_(where) {
        std::error_code ec;
        std::filesystem::create_directories(path_, ec);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            reason_ = std::string("cannot mount a tmpfs on ") + path_.string() + ": " + std::strerror(errno);
        }
    }
    ~TmpfsMount() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool ok() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string reason_;
};

// Sets TZ (and LC_TIME) for one test and restores them afterwards.
class ScopedZone {
  public:
    explicit ScopedZone(const char* zone, const char* lcTime = "C") {
        if (const char* old = std::getenv("TZ")) oldZone_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
        if (const char* old = std::setlocale(LC_TIME, nullptr)) oldLocale_ = old;
        std::setlocale(LC_TIME, lcTime);
    }
    ~ScopedZone() {
        if (oldZone_.empty())
            ::unsetenv("TZ");
        else
            ::setenv("TZ", oldZone_.c_str(), 1);
        ::tzset();
        std::setlocale(LC_TIME, oldLocale_.c_str());
    }

  private:
    std::string oldZone_;
    std::string oldLocale_ = "C";
};

// The 320 x 240 JPEG fixture at time t.
inline AutoVideoSample jpegAt(double t) {
    static const std::vector<uint8_t> bytes =
        QVTest::readBytes(QVTest::dataPath("jpeg/testsrc_320x240_420.jpg"));
    AutoVideoSample s = VideoSample::createJpegFromBuffer(bytes.data(), bytes.size());
    s->setTime(t);
    return s;
}

// A picture of the 64 x 48 H.264 fixture at time t: its key frame or the
// next one.
inline AutoVideoSample h264At(double t, bool key) {
    static const QVTest::H264Stream stream =
        QVTest::parseAnnexB(QVTest::readBytes(QVTest::dataPath("quicktime/tiny_64x48.h264")));
    const auto& au = stream.accessUnits[key ? 0 : 1];
    AutoVideoSample s = Codecs::Video::H264::createSampleFromAnnexB(stream.mediaType, au.data(), au.size());
    s->setTime(t);
    return s;
}

}  // namespace QVLib::Testing

// Skips where the environment lacks a permission (a mount, a volume); fails
// under CI. A missing program is a peer: QV_REQUIRE_PEER.
#define QV_SKIP_OR_FAIL(reason)                              \
    do {                                                     \
        if (::QVLib::Testing::underCi()) FAIL() << (reason); \
        GTEST_SKIP() << (reason);                            \
    } while (0)
