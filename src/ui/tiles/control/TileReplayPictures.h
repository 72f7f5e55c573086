// The pictures of a tile's replay strip for video key frames: the strip
// draws JPEG pictures itself, but a key frame must be decoded, which is done
// here on a worker, one batch at a time, into small pictures kept for the
// frames the strip asked for most recently.
//
// Threads: main thread only; the decoding runs on the context's background
// work and its result comes back to the main thread.
#pragma once

#include <QImage>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "QVLib/Container/VideoSample.h"

namespace Viewer {
class BackgroundWork;
}

namespace Ui {

class TileReplayPictures {
  public:
    // Pictures kept at most, and the width they are made at.
    static constexpr std::size_t kMaxPictures = 48;
    static constexpr int kPictureWidth = 192;

    // `changed` runs on the main thread when new pictures are ready.
    TileReplayPictures(std::shared_ptr<Viewer::BackgroundWork> background, std::function<void()> changed);
    ~TileReplayPictures();
    TileReplayPictures(const TileReplayPictures&) = delete;
    TileReplayPictures& operator=(const TileReplayPictures&) = delete;

    // The small picture of the key frame `sample`; null until it is decoded
    // (it is asked for then) or when it does not decode.
    QImage picture(const QVLib::AutoVideoSample& sample);
    // Forgets every picture (the buffer was emptied); a batch under way is
    // dropped when it comes back.
    void clear();
    // Key frames waiting for or being decoded.
    std::size_t pending() const { return wanted_.size() + decoding_.size(); }

  private:
    struct Entry {
        QVLib::AutoVideoSample sample;
        QImage picture;
    };

    const Entry* find(const QVLib::VideoSample* sample) const;
    void startBatch();
    void batchDone(std::vector<Entry> decoded, unsigned generation);

    std::shared_ptr<Viewer::BackgroundWork> background_;
    std::function<void()> changed_;
    std::deque<Entry> pictures_;
    std::vector<QVLib::AutoVideoSample> wanted_;
    std::vector<QVLib::AutoVideoSample> decoding_;
    unsigned generation_ = 0;
    // Results come back only while this lives.
    std::shared_ptr<TileReplayPictures*> self_;
};

}  // namespace Ui
