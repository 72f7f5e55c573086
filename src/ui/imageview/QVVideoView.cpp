#include "ui/imageview/QVVideoView.h"

#include <QMetaObject>
#include <QPainter>
#include <QPen>
#include <QThreadPool>
#include <QTransform>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Services/BitrateStatistics.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "bridge/wrappers/pictures/SamplePictures.h"
#include "media/Codecs/VideoCodecFactory.h"
#include "platform/core/Timers.h"
#include "ui/imageview/QVImageOverlayView.h"
#include "ui/imageview/QVVideoViewRules.h"

namespace Ui {
namespace {

namespace Rules = VideoViewRules;
using Clock = std::chrono::steady_clock;
using Rules::Gravity;
using Rules::PictureKind;

// Arrival statistics of the queued pictures: 100 entries, no age limit.
constexpr uint64_t kStatisticsEntries = 100;

PictureKind kindOf(const QVLib::VideoSample& sample) {
    switch (sample.getType()) {
        case QVLib::VideoSample::kJpeg:
            return PictureKind::Jpeg;
        case QVLib::VideoSample::kH264:
            return sample.getIsKeyFrame() ? PictureKind::H264Key : PictureKind::H264Delta;
        case QVLib::VideoSample::kRgb24:
        case QVLib::VideoSample::kBgra32:
        case QVLib::VideoSample::kArgb32:
            return PictureKind::Rgb;
        default:
            return PictureKind::Other;
    }
}

bool displayable(const QVLib::VideoSample& sample) {
    return Rules::isDisplayable(kindOf(sample));
}

std::chrono::milliseconds toDelay(double seconds) {
    return std::chrono::milliseconds(std::max<long>(1, std::lround(seconds * 1000.0)));
}

// Fills area black but for the pixels that covered lies over whole.
void fillOutside(QPainter& painter, const QRect& area, const QRectF& covered) {
    const int left = std::max(area.left(), static_cast<int>(std::ceil(covered.left())));
    const int top = std::max(area.top(), static_cast<int>(std::ceil(covered.top())));
    const int right = std::min(area.x() + area.width(), static_cast<int>(std::floor(covered.right())));
    const int bottom = std::min(area.y() + area.height(), static_cast<int>(std::floor(covered.bottom())));
    if (left >= right || top >= bottom) {
        painter.fillRect(area, Qt::black);
        return;
    }
    const int areaRight = area.x() + area.width();
    const int areaBottom = area.y() + area.height();
    if (top > area.top())
        painter.fillRect(QRect(area.left(), area.top(), area.width(), top - area.top()), Qt::black);
    if (bottom < areaBottom)
        painter.fillRect(QRect(area.left(), bottom, area.width(), areaBottom - bottom), Qt::black);
    if (left > area.left())
        painter.fillRect(QRect(area.left(), top, left - area.left(), bottom - top), Qt::black);
    if (right < areaRight) painter.fillRect(QRect(right, top, areaRight - right, bottom - top), Qt::black);
}

struct DecodeJob {
    QVLib::AutoVideoSample sample;
    uint64_t generation = 0;
    Clock::time_point arrival;
};

enum class DecodeOutcome { Picture, Failed, NoDecoder };

struct Decoded {
    uint64_t generation = 0;
    DecodeOutcome outcome = DecodeOutcome::Failed;
    QImage image;
    Clock::time_point arrival;
};

}  // namespace

// The decoding side of one view. Jobs run one after another on the
// application's thread pool; the decoder is touched only there. Results go
// back to the view as queued calls, posted under the lock that detach()
// takes, so none is posted to a view that is gone.
class VideoDecodeWorker : public std::enable_shared_from_this<VideoDecodeWorker> {
  public:
    using Deliver = std::function<void(Decoded)>;

    VideoDecodeWorker(QObject* receiver, Deliver deliver)
        : receiver_(receiver), deliver_(std::move(deliver)) {}

    // Main thread.
    void submit(DecodeJob job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (running_) return;
        running_ = true;
        QThreadPool::globalInstance()->start([self = shared_from_this()] { self->drain(); });
    }

    // Main thread: the size pictures are shown at (device pixels, the zoom
    // included) and how they are laid into it. Pictures come scaled down to
    // it; never up.
    void setTarget(int width, int height, Gravity gravity) {
        targetWidth_ = width;
        targetHeight_ = height;
        fill_ = gravity == Gravity::AspectFill;
    }

    // Main thread: no result is delivered after this returns.
    void detach() {
        std::lock_guard lock(mutex_);
        receiver_ = nullptr;
        jobs_.clear();
    }

  private:
    void drain() {
        for (;;) {
            DecodeJob job;
            {
                std::lock_guard lock(mutex_);
                if (jobs_.empty() || receiver_ == nullptr) {
                    running_ = false;
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            Decoded result = decode(job);
            std::lock_guard lock(mutex_);
            if (receiver_ == nullptr) continue;
            QMetaObject::invokeMethod(
                receiver_,
                [deliver = deliver_, result = std::move(result)]() mutable { deliver(std::move(result)); },
                Qt::QueuedConnection);
        }
    }

    // The size to decode a width x height picture at; 0 x 0 for its own.
    std::pair<int, int> outputSizeFor(int width, int height) const {
        const int tw = targetWidth_;
        const int th = targetHeight_;
        if (tw <= 0 || th <= 0 || width <= 0 || height <= 0) return {0, 0};
        const double sx = static_cast<double>(tw) / width;
        const double sy = static_cast<double>(th) / height;
        const double scale = fill_ ? std::max(sx, sy) : std::min(sx, sy);
        if (scale >= 1.0) return {0, 0};
        return {std::max(1, static_cast<int>(std::lround(width * scale))),
                std::max(1, static_cast<int>(std::lround(height * scale)))};
    }

    // libjpeg-turbo decodes at 1/2, 1/4 or 1/8 of the size for a destination
    // of that size: the smallest that is still no smaller than wanted.
    std::pair<int, int> jpegSizeFor(int width, int height) const {
        const auto [ow, oh] = outputSizeFor(width, height);
        if (ow == 0) return {width, height};
        for (int d : {8, 4, 2})
            if (width % d == 0 && height % d == 0 && width / d >= ow && height / d >= oh)
                return {width / d, height / d};
        return {width, height};
    }

    Decoded decode(const DecodeJob& job) {
        Decoded result;
        result.generation = job.generation;
        result.arrival = job.arrival;
        try {
            if (job.generation != decoderGeneration_) {
                decoder_.reset();
                decoderGeneration_ = job.generation;
            }
            const QVLib::VideoSample& sample = *job.sample;
            QVLib::AutoVideoSample picture;
            if (kindOf(sample) == PictureKind::Rgb) {
                picture = job.sample;
            } else {
                if (!decoder_) {
                    const QVLib::MediaTypePtr described = QVLib::MediaType::createForSample(&sample);
                    const QVLib::MediaType* type =
                        sample.getMediaType() ? sample.getMediaType().get() : described.get();
                    decoder_ = QVLib::Codecs::Video::VideoCodecFactory::createDisplayDecoder(type);
                    if (!decoder_) {
                        result.outcome = DecodeOutcome::NoDecoder;
                        return result;
                    }
                    decoder_->setOutputType(QVLib::VideoSample::kBgra32);
                }
                if (sample.getType() == QVLib::VideoSample::kJpeg) {
                    // libjpeg-turbo decodes into the picture it is given.
                    if (sample.getWidth() <= 0 || sample.getHeight() <= 0) return result;
                    const auto [w, h] = jpegSizeFor(sample.getWidth(), sample.getHeight());
                    picture = QVLib::VideoSample::createRgb32Sample(w, h, nullptr);
                    if (!picture) return result;
                } else {
                    const auto [w, h] = outputSizeFor(sample.getWidth(), sample.getHeight());
                    decoder_->setOutputSize(w, h);
                }
                if (decoder_->decode(&sample, &picture) != 0 || !picture) return result;
            }
            QImage image = Bridge::imageFromSample(picture.get());
            if (image.isNull()) return result;
            // Decoders give opaque pictures; RGB32 paints without blending.
            if (image.format() == QImage::Format_ARGB32) image.reinterpretAsFormat(QImage::Format_RGB32);
            result.image = std::move(image);
            result.outcome = DecodeOutcome::Picture;
        } catch (const std::exception& e) {
            QVLib::logError(QVLib::LogTag::Video, __FILE__, __LINE__, e.what(), "decoding");
        }
        return result;
    }

    std::mutex mutex_;
    std::deque<DecodeJob> jobs_;
    bool running_ = false;
    QObject* receiver_;
    Deliver deliver_;
    std::atomic<int> targetWidth_{0};
    std::atomic<int> targetHeight_{0};
    std::atomic<bool> fill_{false};
    // Only the job that runs touches these.
    std::shared_ptr<QVLib::Codecs::Video::IDecoder> decoder_;
    uint64_t decoderGeneration_ = 0;
};

struct QVVideoView::Impl {
    struct Queued {
        QVLib::AutoVideoSample sample;
        Clock::time_point arrival;
    };

    Impl(QVVideoView& v, Platform::ITimerService& t) : view(v), timers(t), tickCall(t), zoomCall(t) {}

    QVVideoView& view;
    Platform::ITimerService& timers;
    Platform::DelayedCall tickCall;
    Clock::time_point tickDue;
    Platform::DelayedCall zoomCall;

    QRectF oneRect{0, 0, 1, 1};
    bool isFailed = false;
    QVLib::MediaTypePtr mt;
    std::deque<Queued> samples;
    bool hasFormat = false;
    bool hasLayer = false;
    bool didReceiveLayerFailed = false;
    // Stamped on the timer service's clock.
    QVLib::BitrateStatistics stat{kStatisticsEntries, 0,
                                  [&timers = timers] { return timers.clock().now().getTicks(); }};
    double delayOffset = 0;
    bool isEmpty = true;
    bool live = false;
    bool scaleFill = false;
    bool removed = false;
    QVVideoViewDelegate* delegate = nullptr;

    std::shared_ptr<VideoDecodeWorker> worker;
    // Raised by every flush: pictures of an older generation are not shown.
    uint64_t generation = 1;
    std::size_t inFlight = 0;

    Gravity gravity = Gravity::AspectFit;
    // The tile's fill choice, read when the layer starts.
    bool fitsInWindow = false;
    QImage shown;
    Clock::time_point shownArrival;
    QColor borderColor;
    double borderWidth = 0;
    std::size_t dropped = 0;
    std::size_t decoded = 0;

    void scheduleTick(double seconds) {
        if (removed) return;
        const std::chrono::milliseconds delay = toDelay(seconds);
        tickDue = timers.clock().monotonicNow() + delay;
        tickCall.start(delay, [this] { tick(); });
    }

    // A picture that finds nothing waiting has nothing to be paced against:
    // the first picture of an empty view is offered at once (rather than at
    // the empty view's third-of-a-second poll, which also runs before the
    // owner says the view is live), and a live picture no later than the
    // idle poll would have found it (rather than after the long interval of
    // a frame rate not yet measured).
    void bringTickForward(bool viewWasEmpty, bool queueWasEmpty) {
        if (removed || !queueWasEmpty || !tickCall.pending()) return;
        double latest = 0;
        if (!viewWasEmpty) {
            if (!live) return;
            latest = Rules::kLiveIdleTick;
        }
        const Clock::time_point wanted =
            timers.clock().monotonicNow() + std::chrono::milliseconds(std::lround(latest * 1000.0));
        if (tickDue > wanted) scheduleTick(latest);
    }

    void tick() {
        if (removed) return;
        try {
            if (!live) {
                // A picture the decoder cannot take yet stays at the head for
                // the next tick.
                if (!samples.empty() && displaySample(samples.front().sample.get())) samples.pop_front();
                scheduleTick(Rules::recordedTickInterval(isEmpty));
                return;
            }
            if (samples.empty()) {
                scheduleTick(Rules::kLiveIdleTick);
                return;
            }
            if (displaySample(samples.front().sample.get())) samples.pop_front();
            const std::size_t displayableWaiting = static_cast<std::size_t>(std::count_if(
                samples.begin(), samples.end(), [](const Queued& q) { return displayable(*q.sample); }));
            const Rules::LiveTick next =
                Rules::liveTickInterval(stat.getFrameRate(), delayOffset, displayableWaiting, samples.size());
            delayOffset = next.delayOffset;
            scheduleTick(next.intervalSeconds);
        } catch (const std::exception& e) {
            QVLib::logError(QVLib::LogTag::Video, __FILE__, __LINE__, e.what(), "playback tick");
            scheduleTick(Rules::kErrorTick);
        }
    }

    void flush() {
        ++generation;
        shown = QImage();
        view.update();
    }

    void releaseFormat() {
        hasFormat = false;
        mt.reset();
    }

    // True when the picture is consumed (handed to the decoder or dropped),
    // false when it must be offered again.
    bool displaySample(QVLib::VideoSample* sample) {
        if (sample == nullptr) return true;
        if (isFailed) {
            ++dropped;
            return true;
        }
        const bool canStart = displayable(*sample);
        if (hasFormat) {
            if (!QVLib::MediaType::matchesSample(mt.get(), sample)) {
                releaseFormat();
                flush();
            }
            if (hasFormat && didReceiveLayerFailed) {
                if (!canStart) {
                    ++dropped;
                    return true;
                }
                flush();
                didReceiveLayerFailed = false;
            }
        }
        if (!hasFormat) {
            if (!canStart && kindOf(*sample) != PictureKind::Rgb) {
                ++dropped;
                return true;
            }
            mt = QVLib::MediaType::createForSample(sample);
            if (!mt) {
                ++dropped;
                return true;
            }
            hasFormat = true;
            flush();
            didReceiveLayerFailed = false;
        }
        createVideoLayer();
        if (inFlight >= kMaxDecodesInFlight) return false;
        if (delegate != nullptr) delegate->willDisplaySample(sample);
        ++inFlight;
        worker->submit(DecodeJob{QVLib::AutoVideoSample(sample), generation, arrivalOf(sample)});
        return true;
    }

    Clock::time_point arrivalOf(const QVLib::VideoSample* sample) const {
        for (const Queued& q : samples)
            if (q.sample.get() == sample) return q.arrival;
        return timers.clock().monotonicNow();
    }

    void createVideoLayer() {
        if (hasLayer) return;
        hasLayer = true;
        gravity = fitsInWindow ? Gravity::AspectFill : Gravity::AspectFit;
        applyOneRect();
    }

    void releaseVideoLayer() {
        if (!hasLayer) return;
        hasLayer = false;
        releaseFormat();
        flush();
    }

    void onDecoded(Decoded result) {
        if (inFlight > 0) --inFlight;
        if (result.generation != generation) return;
        switch (result.outcome) {
            case DecodeOutcome::Picture:
                shown = std::move(result.image);
                shownArrival = result.arrival;
                ++decoded;
                view.update();
                break;
            case DecodeOutcome::Failed:
                // Decoding starts again at the next JPEG picture or key frame.
                if (!didReceiveLayerFailed)
                    QVLib::logWarning(QVLib::LogTag::Video, __FILE__, __LINE__, "video view",
                                      "decoding failed");
                didReceiveLayerFailed = true;
                ++dropped;
                break;
            case DecodeOutcome::NoDecoder:
                QVLib::logError(QVLib::LogTag::Video, __FILE__, __LINE__, "video view",
                                "no decoder for the pictures");
                processLayerFailed();
                break;
        }
    }

    void processLayerFailed() {
        borderColor = QColor::fromRgbF(0.25, 0.25, 0.25);
        borderWidth = 1;
        isFailed = true;
        dropped += samples.size();
        samples.clear();
        releaseFormat();
        flush();
    }

    void updateTarget() {
        const double ratio = view.devicePixelRatioF();
        const auto scaled = [&](double size, double zoom) {
            return static_cast<int>(std::lround(size * ratio * std::max(zoom, 1e-3)));
        };
        worker->setTarget(scaled(view.width(), oneRect.width()), scaled(view.height(), oneRect.height()),
                          gravity);
    }

    void applyOneRect() {
        updateTarget();
        if (!hasLayer) return;
        const Rules::ZoomTransform z = Rules::zoomTransform(
            {oneRect.x(), oneRect.y(), oneRect.width(), oneRect.height()}, view.width(), view.height());
        if (delegate != nullptr)
            delegate->videoSetOneRect(oneRect, QTransform::fromScale(z.scaleX, z.scaleY), z.tx, z.ty);
        view.update();
    }

    void trim() {
        std::vector<PictureKind> kinds;
        kinds.reserve(samples.size());
        for (const Queued& q : samples) kinds.push_back(kindOf(*q.sample));
        const std::vector<bool> kept = Rules::keptAfterTrimming(kinds);
        if (std::all_of(kept.begin(), kept.end(), [](bool k) { return k; })) return;
        std::deque<Queued> remaining;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (kept[i])
                remaining.push_back(std::move(samples[i]));
            else
                ++dropped;
        }
        samples = std::move(remaining);
    }
};

QVVideoView::QVVideoView(Platform::ITimerService& timers, QWidget* parent)
    : QWidget(parent), impl_(std::make_unique<Impl>(*this, timers)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    impl_->worker = std::make_shared<VideoDecodeWorker>(
        this, [impl = impl_.get()](Decoded result) { impl->onDecoded(std::move(result)); });
    impl_->tick();
}

QVVideoView::~QVVideoView() {
    impl_->worker->detach();
    impl_->removed = true;
}

void QVVideoView::setSample(const QVLib::AutoVideoSample& sample) {
    if (!sample) return;
    if (sample->getType() == QVLib::VideoSample::kH264 && sample->getIsNonPictureNal()) return;
    impl_->stat.addSample(sample);
    const bool wasEmpty = impl_->isEmpty;
    const bool queueWasEmpty = impl_->samples.empty();
    impl_->isEmpty = false;
    impl_->samples.push_back({sample, impl_->timers.clock().monotonicNow()});
    impl_->trim();
    impl_->bringTickForward(wasEmpty, queueWasEmpty);
}

QVLib::AutoVideoSample QVVideoView::sample() const {
    for (auto it = impl_->samples.rbegin(); it != impl_->samples.rend(); ++it)
        if (displayable(*it->sample)) return it->sample;
    return {};
}

void QVVideoView::clearSamples() {
    impl_->samples.clear();
    impl_->isEmpty = true;
}

void QVVideoView::releaseAll() {
    impl_->releaseVideoLayer();
    impl_->isEmpty = true;
}

void QVVideoView::setOneRect(const QRectF& oneRect) {
    if (oneRect == impl_->oneRect) return;
    impl_->oneRect = oneRect;
    impl_->applyOneRect();
}

QRectF QVVideoView::oneRect() const {
    return impl_->oneRect;
}

void QVVideoView::setBorderColor(const QColor& color, double width) {
    impl_->borderColor = color;
    impl_->borderWidth = width;
    update();
}

void QVVideoView::removeFromSuperview() {
    impl_->removed = true;
    impl_->tickCall.cancel();
    impl_->zoomCall.cancel();
    setVisible(false);
}

bool QVVideoView::isLive() const {
    return impl_->live;
}

void QVVideoView::setIsLive(bool live) {
    impl_->live = live;
}

bool QVVideoView::isScaleFill() const {
    return impl_->scaleFill;
}

void QVVideoView::setIsScaleFill(bool fill) {
    impl_->scaleFill = fill;
}

bool QVVideoView::isFailed() const {
    return impl_->isFailed;
}

void QVVideoView::setViewDelegate(QVVideoViewDelegate* delegate) {
    impl_->delegate = delegate;
}

bool QVVideoView::fillsView() const {
    return impl_->gravity == Gravity::AspectFill;
}

void QVVideoView::setFillsView(bool fill) {
    const Gravity wanted = fill ? Gravity::AspectFill : Gravity::AspectFit;
    if (impl_->gravity == wanted) return;
    impl_->gravity = wanted;
    impl_->applyOneRect();
    update();
}

void QVVideoView::setFitsInWindow(bool fill) {
    impl_->fitsInWindow = fill;
}

bool QVVideoView::fitsInWindow() const {
    return impl_->fitsInWindow;
}

QImage QVVideoView::shownPicture() const {
    return impl_->shown;
}

std::chrono::steady_clock::time_point QVVideoView::shownPictureArrival() const {
    return impl_->shownArrival;
}

std::size_t QVVideoView::queuedCount() const {
    return impl_->samples.size();
}

std::size_t QVVideoView::droppedCount() const {
    return impl_->dropped;
}

std::size_t QVVideoView::decodedCount() const {
    return impl_->decoded;
}

void QVVideoView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QImage& image = impl_->shown;
    if (image.isNull()) painter.fillRect(rect(), Qt::black);
    if (!image.isNull()) {
        // Geometry in bottom-left view coordinates: fitted, then zoomed so
        // the whole picture lands on oneRect; flipped once for Qt below.
        const double w = width();
        const double h = height();
        const Rules::Box fitted =
            Rules::pictureRect(image.width(), image.height(), {0, 0, w, h}, impl_->gravity);
        const QRectF& one = impl_->oneRect;
        const Rules::ZoomTransform z =
            Rules::zoomTransform({one.x(), one.y(), one.width(), one.height()}, w, h);
        const double x = z.scaleX * (fitted.x + z.tx);
        const double y = z.scaleY * (fitted.y + z.ty);
        const QRectF target(x, h - (y + z.scaleY * fitted.height), z.scaleX * fitted.width,
                            z.scaleY * fitted.height);
        // Black around the picture only: the pixels it covers whole are its
        // own (an opaque picture whatever lies below), and those its edges
        // cross are filled first, as the picture may leave them.
        fillOutside(painter, rect(), target);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(target, image);
    }
    if (impl_->borderWidth > 0) {
        QPen pen(impl_->borderColor);
        pen.setWidthF(impl_->borderWidth);
        painter.setPen(pen);
        const double inset = impl_->borderWidth / 2;
        painter.drawRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
    }
}

void QVVideoView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    impl_->zoomCall.start(kApplyZoomDelay, [impl = impl_.get()] { impl->applyOneRect(); });
}

}  // namespace Ui
