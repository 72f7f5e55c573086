#include "media/Analytics/OpenCV/BackgroundSubstractor.h"

#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/video/background_segm.hpp>

#include "QVLib/Util/Log.h"

namespace QVLib::Analytics {

namespace {
// Let the model choose its learning rate from the history.
constexpr double kAutomaticLearningRate = -1.0;
}  // namespace

struct BackgroundSubstractor::Impl {
    cv::Ptr<cv::BackgroundSubtractorMOG2> model =
        cv::createBackgroundSubtractorMOG2(kHistory, kVarThreshold, /*detectShadows=*/false);
    cv::Mat foreground;
};

BackgroundSubstractor::BackgroundSubstractor() : impl_(std::make_unique<Impl>()) {}
BackgroundSubstractor::~BackgroundSubstractor() = default;

void BackgroundSubstractor::apply(VideoSample* grayFrame) {
    const int width = grayFrame->getWidth();
    const int height = grayFrame->getHeight();
    if (grayFrame->getSize() < static_cast<uint64_t>(width) * height || width <= 0 || height <= 0) return;
    cv::Mat frame(height, width, CV_8UC1, grayFrame->getData(), static_cast<size_t>(width));
    impl_->model->apply(frame, impl_->foreground, kAutomaticLearningRate);
    cv::bitwise_and(frame, impl_->foreground, frame);
}

namespace CV {

struct BackgroundSubstractor::Impl {
    cv::Ptr<cv::BackgroundSubtractorMOG2> model =
        cv::createBackgroundSubtractorMOG2(kHistory, kVarThreshold, /*detectShadows=*/false);
    cv::Mat foreground;
};

BackgroundSubstractor::BackgroundSubstractor(Group* group) : impl_(std::make_unique<Impl>()), group_(group) {}
BackgroundSubstractor::~BackgroundSubstractor() = default;

int BackgroundSubstractor::process(const VideoSample*, DetectorResult* result) {
    AutoVideoSample picture = group_ ? group_->getGraySample() : AutoVideoSample();
    if (!picture || !result) {
        logError(__FILE__, __LINE__, "invalid sample", picture ? 1 : 0);
        return kNoPicture;
    }
    const int width = picture->getWidth();
    const int height = picture->getHeight();
    // The gray converter may pad its rows; the row step is what the bytes hold.
    const uint64_t step = height > 0 ? picture->getSize() / static_cast<uint64_t>(height) : 0;
    if (width <= 0 || height <= 0 || step < static_cast<uint64_t>(width)) {
        logError(__FILE__, __LINE__, "invalid sample", 1);
        return kNoPicture;
    }
    cv::Mat frame(height, width, CV_8UC1, picture->getData(), static_cast<size_t>(step));
    impl_->model->apply(frame, impl_->foreground, kAutomaticLearningRate);
    const cv::Mat& fg = impl_->foreground;
    AutoVideoSample image = VideoSample::createGraySample(fg.cols, fg.rows, nullptr);
    if (!image) return kNoPicture;
    for (int r = 0; r < fg.rows; ++r)
        std::memcpy(image->getData() + static_cast<size_t>(r) * fg.cols, fg.ptr(r),
                    static_cast<size_t>(fg.cols));
    image->copyTimeFrom(picture);
    result->image = image;
    return 0;
}

int validateOpenCvInput(const VideoSample* sample) {
    if (!sample || sample->getType() == VideoSample::kJpeg || sample->getType() == VideoSample::kH264 ||
        sample->getType() == VideoSample::kPng || sample->getType() < 0) {
        logError(__FILE__, __LINE__, "invalid sample", kNoPicture);
        return kNoPicture;
    }
    return 0;
}

}  // namespace CV
}  // namespace QVLib::Analytics
