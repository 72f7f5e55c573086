#include "recorder/MovieFiles/WrittenSamples.h"
#include "QVLib/Util/ThreadName.h"
#include "QVLib/Util/OpenFileLimit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace QVLib::Recorder {

std::shared_ptr<MovieDataFile> MovieDataFile::open(const std::string& path, const std::string& renamedTo) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    return std::make_shared<MovieDataFile>(path, renamedTo, static_cast<uint64_t>(st.st_dev),
                                           static_cast<uint64_t>(st.st_ino));
}

MovieDataFile::Reading::Reading(const MovieDataFile& file) {
    // The rename at the cut moves the file from its first name to the
    // second, never back: tried in that order, one of them finds it.
    for (const std::string* name : {&file.name_, &file.renamedTo_}) {
        if (name->empty()) continue;
        const int fd = QVLib::Util::openDrawingOnReserve(name->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_dev) == file.device_ &&
            static_cast<uint64_t>(st.st_ino) == file.inode_) {
            fd_ = fd;
            return;
        }
        ::close(fd);
    }
}

MovieDataFile::Reading::~Reading() {
    if (fd_ >= 0) ::close(fd_);
}

bool MovieDataFile::Reading::read(uint64_t offset, uint8_t* out, uint64_t size) const {
    if (fd_ < 0) return false;
    while (size > 0) {
        const ssize_t n = ::pread(fd_, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<uint64_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

WrittenSamples::~WrittenSamples() {
    {
        std::lock_guard<std::mutex> lock(readMutex_);
        stopping_ = true;
    }
    readWake_.notify_all();
    if (reader_.joinable()) reader_.join();
}

void WrittenSamples::publish(std::vector<std::pair<AutoVideoSample, SamplePlace>> written) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [sample, place] : written) {
        if (!sample) continue;
        const VideoSample* key = sample.get();
        held_[key] = Held{std::move(sample), std::move(place), now};
        order_.emplace_back(key, now);
    }
    prune(now);
}

void WrittenSamples::prune(std::chrono::steady_clock::time_point now) {
    while (!order_.empty() && now - order_.front().second > kMaxUnclaimed) {
        const auto it = held_.find(order_.front().first);
        // Only the entry of that publication: the same sample published again
        // later keeps its newer place.
        if (it != held_.end() && it->second.published == order_.front().second) held_.erase(it);
        order_.pop_front();
    }
    // Taken entries leave their order records behind; drop them in bulk.
    if (order_.size() > 2 * held_.size() + 1024) {
        std::erase_if(order_, [this](const auto& entry) {
            const auto it = held_.find(entry.first);
            return it == held_.end() || it->second.published != entry.second;
        });
    }
}

std::optional<SamplePlace> WrittenSamples::take(const VideoSample* sample) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = held_.find(sample);
    if (it == held_.end()) return std::nullopt;
    SamplePlace place = std::move(it->second.place);
    held_.erase(it);
    return place;
}

void WrittenSamples::forget(const VideoSample* sample) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.erase(sample);
}

size_t WrittenSamples::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
}

void WrittenSamples::readAsync(std::vector<SamplePlace> places,
                               std::function<void(std::vector<Bytes>)> done) {
    {
        std::lock_guard<std::mutex> lock(readMutex_);
        reads_.push_back(ReadJob{std::move(places), std::move(done)});
        if (!reader_.joinable())
            reader_ = std::thread([this] {
                QVLib::nameThisThread("qv-sample-read");
                runReads();
            });
    }
    readWake_.notify_one();
}

void WrittenSamples::runReads() {
    std::unique_lock<std::mutex> lock(readMutex_);
    for (;;) {
        readWake_.wait(lock, [this] { return stopping_ || !reads_.empty(); });
        if (stopping_) return;
        ReadJob job = std::move(reads_.front());
        reads_.pop_front();
        lock.unlock();
        std::vector<Bytes> out(job.places.size());
        // One open per file of the job, closed with the job.
        const MovieDataFile* openFile = nullptr;
        std::optional<MovieDataFile::Reading> reading;
        for (size_t i = 0; i < job.places.size(); ++i) {
            const SamplePlace& place = job.places[i];
            if (!place.file) continue;
            if (place.file.get() != openFile) {
                reading.reset();
                reading.emplace(*place.file);
                openFile = place.file.get();
            }
            out[i].resize(place.size);
            if (!reading->read(place.offset, out[i].data(), place.size)) out[i] = Bytes();
        }
        reading.reset();
        job.done(std::move(out));
        lock.lock();
    }
}

}  // namespace QVLib::Recorder
