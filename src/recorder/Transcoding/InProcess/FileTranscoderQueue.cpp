#include "recorder/Transcoding/InProcess/FileTranscoderQueue.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "QVLib/Util/Log.h"
#include "media/Codecs/VideoCodecFactory.h"
#include "recorder/Database/RecFileDB.h"
#include "recorder/MovieFiles/QTFileWriter.h"

namespace QVLib::Recorder {

std::string writeSampleList(Catalogue& catalogue, unsigned cameraId, IFilenameGenerator& names,
                            const std::vector<AutoVideoSample>& samples) {
    const int label = static_cast<int>(cameraId);
    QTFileWriter writer;
    for (const auto& s : samples)
        if (s) writer.addSample(s);
    QTFileInfo info;
    {
        SlowOperationTimer timer(__FILE__, __LINE__, label);
        if (const int32_t rc = writer.getFileInfo(info); rc != 0) {
            logError(__FILE__, __LINE__, "getFileInfo", std::to_string(cameraId) + " " + std::to_string(rc));
            return {};
        }
    }
    RecordedFile row;
    row.startTime = writer.getStartTime().getTicks();
    row.endTime = row.startTime + writer.getDuration();
    row.channelKey = static_cast<int32_t>(cameraId);
    row.imagesCount = writer.getVideoSampleCount();
    row.previewOffset = info.dataOffset;
    row.previewLength = info.firstSampleSize;
    row.size = info.fileSize;
    {
        SlowOperationTimer timer(__FILE__, __LINE__, label);
        if (const int rc = names.generateFileName(cameraId, row.startTime, row.pathKey, row.path); rc != 0) {
            logError(__FILE__, __LINE__, "generateFileName",
                     std::to_string(cameraId) + " " + std::to_string(rc));
            return {};
        }
    }
    // The movie first, its row once it is on disk: a crash in between leaves
    // a file that the orphan pass indexes, never a row without its file.
    {
        SlowOperationTimer timer(__FILE__, __LINE__, label);
        if (const int32_t rc = writer.write(row.path); rc != 0) {
            logError(__FILE__, __LINE__, "write", row.path + " " + std::to_string(rc));
            return {};
        }
    }
    {
        SlowOperationTimer timer(__FILE__, __LINE__, label);
        if (const int rc = RecFileDB(catalogue).insertFile(row); rc != 0) {
            logError(__FILE__, __LINE__, "insertFile", row.path + " " + std::to_string(rc));
            return {};
        }
    }
    return row.path;
}

AsyncFileTranscoder::AsyncFileTranscoder(boost::asio::io_context& io, H264EncoderFactory makeEncoder,
                                         std::function<void()> completion, std::shared_ptr<IClock> clock)
    : io_(io),
      makeEncoder_(std::move(makeEncoder)),
      completion_(std::move(completion)),
      clock_(QVLib::requireClock(std::move(clock), "AsyncFileTranscoder")) {}

AsyncFileTranscoder::~AsyncFileTranscoder() = default;

int32_t AsyncFileTranscoder::start(const SampleList& list) {
    if (!list || list->empty()) return kEmptyList;
    source_ = list;
    const AutoVideoSample* first = nullptr;
    for (const auto& s : *list)
        if (s && !s.getIsAudio()) {
            first = &s;
            break;
        }
    if (!first || first->getIsH264()) {
        result_ = list;
        done_ = true;
        boost::asio::post(io_, completion_);
        return 0;
    }
    auto decoder = Codecs::Video::VideoCodecFactory::createDecoder(first->get());
    auto encoder = makeEncoder_ ? makeEncoder_() : nullptr;
    if (!decoder || !encoder) {
        logError(__FILE__, __LINE__, decoder ? "no H.264 encoder" : "no decoder", (*first)->getType());
        return kNoCodec;
    }
    size_t pictures = 0;
    for (const auto& s : *list) pictures += s && !s.getIsAudio();
    // The list's span from its first to its last sample; empty entries at
    // either end have no time.
    const auto firstHeld = std::find_if(list->begin(), list->end(), [](const auto& s) { return !!s; });
    const auto lastHeld = std::find_if(list->rbegin(), list->rend(), [](const auto& s) { return !!s; });
    const double seconds = (*lastHeld)->getTime() - (*firstHeld)->getTime();
    if (seconds > 0) encoder->setFrameRate(static_cast<double>(pictures) / seconds);
    result_ = std::make_shared<std::vector<AutoVideoSample>>();
    std::weak_ptr<AsyncFileTranscoder> weak = weak_from_this();
    boost::asio::io_context& io = io_;
    thread_ = std::make_shared<Codecs::Video::TranscoderThread>(
        std::move(decoder), std::move(encoder),
        [weak, &io] {
            boost::asio::post(io, [weak] {
                if (auto self = weak.lock()) self->collect();
            });
        },
        Codecs::Video::transcoderLimits(clock_));
    feed();
    return 0;
}

void AsyncFileTranscoder::feed() {
    const auto& list = *source_;
    while (nextInput_ < list.size()) {
        const AutoVideoSample& s = list[nextInput_];
        if (!s) {
            ++nextInput_;
        } else if (s.getIsAudio()) {
            sound_.push_back(s);
            ++nextInput_;
        } else if (thread_->addSample(s) == 0) {
            ++nextInput_;
        } else {
            // The input is full: the next output hands over more.
            return;
        }
    }
    if (!endGiven_) endGiven_ = thread_->addSample(AutoVideoSample()) == 0;
}

void AsyncFileTranscoder::takeOutput() {
    while (true) {
        auto [decoded, encoded] = thread_->popTranscodedSample();
        if (!decoded && !encoded) return;
        if (encoded) {
            if (decoded && encoded->getTime() < 0) encoded->copyTimeFrom(decoded);
            result_->push_back(encoded);
        }
    }
}

void AsyncFileTranscoder::collect() {
    if (done_ || !thread_) return;
    takeOutput();
    feed();
    if (!endGiven_ || !thread_->hasEnded()) return;
    // Everything the worker made is in its queue by now.
    takeOutput();
    result_->insert(result_->end(), sound_.begin(), sound_.end());
    std::stable_sort(
        result_->begin(), result_->end(),
        [](const AutoVideoSample& a, const AutoVideoSample& b) { return a->getTime() < b->getTime(); });
    sound_.clear();
    done_ = true;
    thread_.reset();
    boost::asio::post(io_, completion_);
}

FileTranscoderQueue::FileTranscoderQueue(Catalogue& catalogue, boost::asio::io_context& io, unsigned cameraId,
                                         IFilenameGenerator* names, H264EncoderFactory makeEncoder,
                                         std::shared_ptr<IClock> clock)
    : catalogue_(catalogue),
      io_(io),
      cameraId_(cameraId),
      names_(names),
      makeEncoder_(std::move(makeEncoder)),
      clock_(QVLib::requireClock(std::move(clock), "FileTranscoderQueue")) {}

std::shared_ptr<FileTranscoderQueue> FileTranscoderQueue::create(Catalogue& catalogue,
                                                                 boost::asio::io_context& io,
                                                                 unsigned cameraId, IFilenameGenerator* names,
                                                                 H264EncoderFactory makeEncoder,
                                                                 std::shared_ptr<IClock> clock) {
    return std::shared_ptr<FileTranscoderQueue>(
        new FileTranscoderQueue(catalogue, io, cameraId, names, std::move(makeEncoder), std::move(clock)));
}

int32_t FileTranscoderQueue::transcodeFile(const SampleList& list) {
    if (!list) {
        logError(__FILE__, __LINE__, "transcodeFile", "inputFile");
        return -1;
    }
    if (waiting_.size() > kMaxWaiting) {
        // Too far behind to transcode it, but a recording is never dropped.
        logError(__FILE__, __LINE__, "too many files to transcode, skipping",
                 static_cast<int>(waiting_.size()));
        write(*list);
        return 0;
    }
    waiting_.push_back(list);
    step();
    return 0;
}

void FileTranscoderQueue::onTranscodingComplete() {
    if (!current_) {
        logError(__FILE__, __LINE__, "onTranscodingComplete", "currTranscoder_");
        return;
    }
    const SampleList result = current_->getResult();
    current_.reset();
    if (result) write(*result);
    step();
}

void FileTranscoderQueue::step() {
    while (!current_ && !waiting_.empty()) {
        if (waiting_.size() >= kBacklogLimit) {
            logError(__FILE__, __LINE__, "reduce number of cameras transcoding video to H.264",
                     static_cast<int>(waiting_.size()));
            while (!waiting_.empty()) {
                const SampleList list = waiting_.front();
                waiting_.pop_front();
                write(*list);
            }
            return;
        }
        std::weak_ptr<FileTranscoderQueue> weak = weak_from_this();
        current_ = std::make_shared<AsyncFileTranscoder>(
            io_, makeEncoder_,
            [weak] {
                if (auto self = weak.lock()) self->onTranscodingComplete();
            },
            clock_);
        const SampleList list = waiting_.front();
        waiting_.pop_front();
        if (current_->start(list) != 0) {
            // Not transcodable here: kept as it is.
            current_.reset();
            write(*list);
        }
    }
}

void FileTranscoderQueue::write(const std::vector<AutoVideoSample>& samples) {
    if (samples.empty() || !names_) return;
    writeSampleList(catalogue_, cameraId_, *names_, samples);
}

namespace Storage {

TranscoderPullFileReader::TranscoderPullFileReader(
    std::shared_ptr<IPullFileReader> inner, const MediaType* firstSampleType,
    Codecs::Video::TranscoderThread::OutputCallback outputReady, std::shared_ptr<IClock> clock)
    : inner_(std::move(inner)) {
    auto decoder = Codecs::Video::VideoCodecFactory::createDecoder(firstSampleType);
    if (decoder && outputReady)
        transcoder_ = std::make_shared<Codecs::Video::TranscoderThread>(
            std::move(decoder), nullptr, std::move(outputReady),
            Codecs::Video::transcoderLimits(
                QVLib::requireClock(std::move(clock), "TranscoderPullFileReader")));
}

int32_t TranscoderPullFileReader::read(AutoVideoSample&, double) {
    return -1;
}

}  // namespace Storage

}  // namespace QVLib::Recorder
