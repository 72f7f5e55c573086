#include "ui/tiles/control/TileReplayPictures.h"

#include <Qt>

#include <algorithm>
#include <utility>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "platform/core/MainThread.h"
#include "ui/tiles/control/TileSnapshot.h"
#include "viewer/context/work/BackgroundWork.h"

namespace Ui {

namespace {

bool holds(const std::vector<QVLib::AutoVideoSample>& list, const QVLib::VideoSample* sample) {
    return std::any_of(list.begin(), list.end(),
                       [sample](const QVLib::AutoVideoSample& held) { return held.get() == sample; });
}

}  // namespace

TileReplayPictures::TileReplayPictures(std::shared_ptr<Viewer::BackgroundWork> background,
                                       std::function<void()> changed)
    : background_(std::move(background)),
      changed_(std::move(changed)),
      self_(std::make_shared<TileReplayPictures*>(this)) {}

TileReplayPictures::~TileReplayPictures() = default;

const TileReplayPictures::Entry* TileReplayPictures::find(const QVLib::VideoSample* sample) const {
    for (const Entry& entry : pictures_)
        if (entry.sample.get() == sample) return &entry;
    return nullptr;
}

QImage TileReplayPictures::picture(const QVLib::AutoVideoSample& sample) {
    if (!sample) return {};
    // A frame that did not decode keeps its null picture: it is not tried again.
    if (const Entry* entry = find(sample.get())) return entry->picture;
    if (!holds(wanted_, sample.get()) && !holds(decoding_, sample.get())) wanted_.push_back(sample);
    if (decoding_.empty()) startBatch();
    return {};
}

void TileReplayPictures::clear() {
    pictures_.clear();
    wanted_.clear();
    ++generation_;
}

void TileReplayPictures::startBatch() {
    if (wanted_.empty()) return;
    decoding_.swap(wanted_);
    wanted_.clear();
    std::weak_ptr<TileReplayPictures*> owner = self_;
    const unsigned generation = generation_;
    auto job = [frames = decoding_, owner, generation](std::stop_token stop) {
        std::vector<Entry> decoded;
        decoded.reserve(frames.size());
        for (const QVLib::AutoVideoSample& frame : frames) {
            if (stop.stop_requested()) return;
            QImage picture = decodeNewest({frame});
            if (!picture.isNull() && picture.width() > kPictureWidth)
                picture = picture.scaledToWidth(kPictureWidth, Qt::SmoothTransformation);
            decoded.push_back({frame, std::move(picture)});
        }
        Platform::postGuarded(owner,
                              [decoded = std::move(decoded), generation](TileReplayPictures* self) mutable {
                                  self->batchDone(std::move(decoded), generation);
                              });
    };
    if (background_ && background_->start("replay pictures", Viewer::BackgroundWork::AtQuit::kLeave,
                                          "qv-replaypics", std::move(job)))
        return;
    // Without a worker the frames stay without pictures (and are not asked again).
    QVLib::logWarning(QVLib::LogTag::Tiles, __FILE__, __LINE__, "replay pictures not decoded",
                      static_cast<int>(decoding_.size()));
    std::vector<Entry> none;
    for (const QVLib::AutoVideoSample& frame : decoding_) none.push_back({frame, QImage()});
    batchDone(std::move(none), generation);
}

void TileReplayPictures::batchDone(std::vector<Entry> decoded, unsigned generation) {
    decoding_.clear();
    if (generation == generation_) {
        for (Entry& entry : decoded) pictures_.push_back(std::move(entry));
        while (pictures_.size() > kMaxPictures) pictures_.pop_front();
        if (changed_) changed_();
    }
    startBatch();
}

}  // namespace Ui
