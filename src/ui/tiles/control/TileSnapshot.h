// The picture a tile's Snap saves, made as JPEG bytes on a worker thread: a
// JPEG picture as it came; a video picture decoded at its full size from
// the key frame before it, or, when that cannot be done, the picture the
// view shows.
//
// Threads: made on the main thread; the returned function runs on any one
// thread.
#pragma once

#include <QByteArray>
#include <QImage>

#include <functional>
#include <vector>

#include "QVLib/Container/VideoSample.h"

namespace Ui {

constexpr int kSnapshotJpegQuality = 90;

// `run`: the session's picture run (what decodes to the newest picture);
// `shown`: the view's picture. Empty bytes when neither makes a picture.
std::function<QByteArray()> snapshotEncoder(std::vector<QVLib::AutoVideoSample> run, QImage shown);

// The newest picture of `run`, decoded at its own size; null when it does not decode.
QImage decodeNewest(const std::vector<QVLib::AutoVideoSample>& run);

}  // namespace Ui
