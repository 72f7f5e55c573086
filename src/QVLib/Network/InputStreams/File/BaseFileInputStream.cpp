#include "QVLib/Network/InputStreams/File/BaseFileInputStream.h"

#include <sys/stat.h>

#include <utility>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Network/InputStreams/File/FileStreamFolders.h"
#include "QVLib/Util/File.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/Time.h"

namespace QVLib::Network::InputStreams {

BaseFileInputStream::BaseFileInputStream(IInputStreamDelegatePtr delegate, QVLib::Container* camera,
                                         FileStreamDelays delays)
    : path_(camera ? camera->getParam(QVLib::ParamName::StreamUri, Inherit::Yes) : std::string()),
      delegate_(std::move(delegate)),
      delays_(delays) {}

void BaseFileInputStream::setAllowedFolders(std::shared_ptr<const FileStreamFolders> folders) {
    folders_ =
        folders ? std::move(folders) : std::make_shared<const FileStreamFolders>(std::vector<std::string>{});
}

BaseFileInputStream::~BaseFileInputStream() {
    close();
}

int BaseFileInputStream::start() {
    clock_ = QVLib::requireClock(clock_, "BaseFileInputStream");
    stop();
    if (state_ == InputStreamStateClosed) return 0;
    state_ = InputStreamStateConnecting;
    fileLoaded(loadFile());
    requestAfterDelay(delays_.first);
    return 0;
}

BaseFileInputStream::LoadResult BaseFileInputStream::loadFile() {
    // The file is opened once and read through that descriptor: the folder
    // check is made on the file that is read, not on its name.
    QVLib::File::FileDescriptor file;
    if (!folders_) folders_ = std::make_shared<const FileStreamFolders>();
    const FileStreamFolders::OpenResult opened = folders_->openAllowed(path_, file);
    if (opened == FileStreamFolders::OpenResult::Refused) {
        // Nothing read earlier may be served once the path is refused.
        forgetFile();
        return LoadResult::Refused;
    }
    // -1: missing, not a regular file, or too large to hold.
    const int rc = opened == FileStreamFolders::OpenResult::Opened ? readOpenedFile(file) : -1;
    if (rc != 0) {
        // An earlier read, if any, is kept: a file that went away goes on
        // being shown as it was.
        QVLib::logError(__FILE__, __LINE__, "readFile " + QVLib::Util::redact(path_), rc);
        return LoadResult::Unreadable;
    }
    return LoadResult::Read;
}

int BaseFileInputStream::readOpenedFile(QVLib::File::FileDescriptor& file) {
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return -2;
    const auto size = static_cast<uint64_t>(info.st_size);
    if (size > kMaxWholeFileBytes) return -1;
    // No more than was measured, should the file grow meanwhile.
    std::vector<uint8_t> bytes;
    if (const int rc = QVLib::File::readFile(file, path_, bytes, 0, size); rc != 0) return rc;
    data_ = std::move(bytes);
    return 0;
}

int BaseFileInputStream::stop() {
    ++run_;
    timer_.cancel();
    if (state_ != InputStreamStateClosed) state_ = InputStreamStateStopped;
    return 0;
}

void BaseFileInputStream::close() {
    stop();
    delegate_.reset();
    state_ = InputStreamStateClosed;
}

void BaseFileInputStream::requestAfterDelay(std::chrono::milliseconds delay) {
    if (!isRunning()) return;
    // Weak: a pending wait must not keep a stream that its owner dropped.
    std::weak_ptr<BaseFileInputStream> weak = weak_from_this();
    timer_.armOn(io_.get(), delay, [weak](bool expired) {
        if (const auto self = weak.lock()) self->onTimer(expired);
    });
}

void BaseFileInputStream::onTimer(bool expired) {
    if (!expired || !isRunning()) return;
    requestNextSample();
}

void BaseFileInputStream::deliverSample(const IInputStreamDelegatePtr& delegate,
                                        const AutoVideoSample& sample) {
    const IInputStreamPtr self = shared_from_this();
    const uint64_t run = run_;
    // A replayed file stands for a live camera: its samples carry the time of
    // their delivery, not the file's.
    sample->setTime(clock_->now().getCFAbsoluteTime());
    if (state_ == InputStreamStateConnecting) {
        state_ = InputStreamStateConnected;
        delegate->inputStreamConnected(self, sample);
        if (run != run_) return;
    }
    delegate->inputStreamSample(self, sample);
    if (run == run_) requestAfterDelay(delays_.period);
}

}  // namespace QVLib::Network::InputStreams
