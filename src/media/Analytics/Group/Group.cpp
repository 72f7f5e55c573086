#include "media/Analytics/Group/Group.h"

#include "QVLib/Container/MediaType.h"
#include "QVLib/Util/Log.h"
#include "media/Codecs/IDecoder.h"
#include "media/Codecs/Resizers.h"
#include "media/Codecs/VideoCodecFactory.h"

namespace QVLib::Analytics {

Group::Group() = default;
Group::~Group() = default;

int Group::addDetector(int eventType, int threshold, std::shared_ptr<IDetector> detector) {
    entries_.push_back(Entry{eventType, threshold, std::move(detector)});
    return 0;
}

GroupResult Group::process(const VideoSample* sample) {
    // The stages are cleared at the start of a run, not at its end, so the
    // analysed picture stays reachable until the next run.
    decoded_.release();
    gray_.release();
    scaled_.release();
    input_ = AutoVideoSample(const_cast<VideoSample*>(sample));

    GroupResult result;
    for (const Entry& entry : entries_) {
        DetectorResult one;
        one.eventType = entry.eventType;
        const int code = entry.detector->process(sample, &one);
        if (code != 0) {
            logError(__FILE__, __LINE__, entry.detector->getName(), code);
            result.code = code;
            break;
        }
        one.detected = one.level > entry.threshold;
        // A JPEG camera whose picture decoded to gray keeps its own JPEG as
        // the event picture.
        if (!decoded_ || (decoded_->getType() == VideoSample::kGray && input_ && input_.getIsJpeg()))
            result.image = input_;
        else
            result.image = decoded_;
        result.results.push_back(std::move(one));
    }
    return result;
}

void Group::releaseStages() {
    input_.release();
    decoded_.release();
    gray_.release();
    scaled_.release();
}

AutoVideoSample Group::getDecodedSample() {
    if (decoded_) return decoded_;
    if (!input_) {
        logError(__FILE__, __LINE__, "missing input sample", 0);
        return {};
    }
    const int type = input_->getType();
    if (type == VideoSample::kJpeg || type == VideoSample::kH264 || type == VideoSample::kPng) {
        if (!decoder_) {
            const MediaTypePtr mediaType = MediaType::createForSample(input_.get());
            decoder_ = Codecs::Video::VideoCodecFactory::createDecoder(mediaType.get());
            if (!decoder_) {
                logError(__FILE__, __LINE__, "could not create decoder", type);
                return {};
            }
        }
        AutoVideoSample destination =
            VideoSample::createRgb32Sample(input_->getWidth(), input_->getHeight(), nullptr);
        const int code = decoder_->decode(input_.get(), &destination);
        if (code != 0 || !destination) {
            logError(__FILE__, __LINE__, "could not decode", code);
            return {};
        }
        // Detectors that pace themselves by sample time read it from here.
        if (destination->getTime() < 0) destination->copyTimeFrom(input_);
        decoded_ = destination;
    } else {
        decoded_ = input_;
    }
    return decoded_;
}

AutoVideoSample Group::getGraySample() {
    if (gray_) return gray_;
    AutoVideoSample decoded = getDecodedSample();
    if (!decoded) {
        logError(__FILE__, __LINE__, "missing decoded sample", 0);
        return {};
    }
    if (decoded->getType() == VideoSample::kGray) {
        gray_ = decoded;
        return gray_;
    }
    AutoVideoSample out;
    const int code = SampleToGrayConverter::convert(grayBuffer_, decoded.get(), &out);
    if (code != 0) logError(__FILE__, __LINE__, "could not convert color", code);
    if (out) out->copyTimeFrom(decoded);
    gray_ = out;
    return gray_;
}

AutoVideoSample Group::getScaledSample() {
    if (scaled_) return scaled_;
    AutoVideoSample gray = getGraySample();
    if (!gray) {
        logError(__FILE__, __LINE__, "missing gray sample", 0);
        return {};
    }
    if (gray->getWidth() == kAnalysisWidth && gray->getHeight() == kAnalysisHeight &&
        gray->getSize() == static_cast<uint64_t>(kAnalysisWidth) * kAnalysisHeight) {
        scaled_ = gray;
        return scaled_;
    }
    // The analysis size never changes, so the resizer is made once.
    if (!resizer_) resizer_ = std::make_unique<GrayResizer>(kAnalysisWidth, kAnalysisHeight);
    const int code = resizer_->resize(gray.get());
    if (code != 0) {
        logError(__FILE__, __LINE__, "could not resize sample", code);
        return {};
    }
    scaled_ = resizer_->getOutput();
    if (scaled_) scaled_->copyTimeFrom(gray);
    return scaled_;
}

DetectorWrap::DetectorWrap(GroupPtr group, std::shared_ptr<IDetector> inner)
    : group_(std::move(group)), inner_(std::move(inner)) {}

std::string DetectorWrap::getName() {
    return inner_->getName();
}

void DetectorWrap::reset() {
    inner_->reset();
}

int DetectorWrap::process(const VideoSample* sample, DetectorResult* result) {
    GroupResult groupResult = group_->process(sample);
    if (groupResult.code == 0 && !groupResult.results.empty() && result)
        *result = groupResult.results.front();
    return groupResult.code;
}

}  // namespace QVLib::Analytics
