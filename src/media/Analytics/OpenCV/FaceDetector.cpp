#include "media/Analytics/OpenCV/FaceDetector.h"

#include <mutex>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "QVLib/Util/Log.h"

namespace QVLib::Analytics {

const char* const kFrontalFaceCascadePath =
    "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

namespace {

// Large pictures are searched at this width at most: the cascade's cost grows
// with the area, and faces worth an event are still found.
constexpr int kMaxSearchWidth = 640;
// The classifier's scan: scale step, neighbours needed, smallest face in
// pixels of the searched picture.
constexpr double kScaleFactor = 1.1;
constexpr int kMinNeighbours = 4;
constexpr int kMinFacePixels = 24;

// Gray pixels of a decoded picture; empty for types that are not pixels.
cv::Mat toGray(const VideoSample& picture) {
    const int w = picture.getWidth(), h = picture.getHeight();
    if (w <= 0 || h <= 0) return {};
    const uint64_t step = picture.getSize() / static_cast<uint64_t>(h);
    auto* data = const_cast<uint8_t*>(picture.getData());
    cv::Mat gray;
    switch (picture.getType()) {
        case VideoSample::kGray:
            if (step < static_cast<uint64_t>(w)) return {};
            return cv::Mat(h, w, CV_8UC1, data, step).clone();
        case VideoSample::kRgb24:
            if (step < static_cast<uint64_t>(w) * 3) return {};
            cv::cvtColor(cv::Mat(h, w, CV_8UC3, data, step), gray, cv::COLOR_RGB2GRAY);
            return gray;
        case VideoSample::kBgra32:
            if (step < static_cast<uint64_t>(w) * 4) return {};
            cv::cvtColor(cv::Mat(h, w, CV_8UC4, data, step), gray, cv::COLOR_BGRA2GRAY);
            return gray;
        case VideoSample::kArgb32: {
            if (step < static_cast<uint64_t>(w) * 4) return {};
            cv::Mat src(h, w, CV_8UC4, data, step);
            cv::Mat rgb(h, w, CV_8UC3);
            const int fromTo[] = {1, 0, 2, 1, 3, 2};
            cv::mixChannels(&src, 1, &rgb, 1, fromTo, 3);
            cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);
            return gray;
        }
        default:
            return {};
    }
}

}  // namespace

bool isFaceDetectionSupported() {
    static const bool supported = [] {
        cv::CascadeClassifier probe;
        return probe.load(kFrontalFaceCascadePath);
    }();
    return supported;
}

struct FaceDetector::Impl {
    cv::CascadeClassifier classifier;
    bool loaded = false;
};

FaceDetector::FaceDetector(const Polygons& areas, Group* group)
    : areas_(areas), impl_(std::make_unique<Impl>()), group_(group) {
    impl_->loaded = impl_->classifier.load(kFrontalFaceCascadePath);
    if (!impl_->loaded) logError(__FILE__, __LINE__, "could not load face cascade", kFrontalFaceCascadePath);
}

FaceDetector::~FaceDetector() = default;

int FaceDetector::process(const VideoSample*, DetectorResult* result) {
    AutoVideoSample picture = group_ ? group_->getDecodedSample() : AutoVideoSample();
    if (!picture) {
        logError(__FILE__, __LINE__, "no input sample", kNoPicture);
        return kNoPicture;
    }
    result->level = 0;
    // Also skips a picture earlier than the last analysed one.
    if (picture->getTime() - lastTime_ < kMinIntervalSeconds) return 0;
    lastTime_ = picture->getTime();
    if (!impl_->loaded) return 0;

    cv::Mat gray = toGray(*picture);
    if (gray.empty()) return 0;  // not a pixel picture: no faces
    ++analysedCount_;
    double scale = 1.0;
    if (gray.cols > kMaxSearchWidth) {
        scale = static_cast<double>(kMaxSearchWidth) / gray.cols;
        cv::Mat small;
        cv::resize(gray, small, cv::Size(), scale, scale, cv::INTER_AREA);
        gray = small;
    }
    cv::equalizeHist(gray, gray);
    std::vector<cv::Rect> faces;
    try {
        impl_->classifier.detectMultiScale(gray, faces, kScaleFactor, kMinNeighbours, 0,
                                           cv::Size(kMinFacePixels, kMinFacePixels));
    } catch (const cv::Exception& e) {
        // A failed search counts as no faces found.
        logError(__FILE__, __LINE__, e.what(), picture->getType());
        return 0;
    }
    if (faces.empty()) return 0;
    const auto W = static_cast<float>(gray.cols);
    const auto H = static_cast<float>(gray.rows);
    Overlay overlay;
    overlay.cat = kFaceOverlayCat;
    overlay.color = kFaceOverlayColor;
    overlay.level = 0;
    for (const cv::Rect& face : faces) {
        // Fractions of the picture with the origin at the lower left.
        Rect rect;
        rect.x = static_cast<float>(face.x) / W;
        rect.y = (H - static_cast<float>(face.y + face.height)) / H;
        rect.w = static_cast<float>(face.width) / W;
        rect.h = static_cast<float>(face.height) / H;
        overlay.rects.push_back(rect);
    }
    result->level = kFaceLevel;
    result->overlay = std::move(overlay);
    return 0;
}

}  // namespace QVLib::Analytics
