#include "ui/camera/MotionSettings.h"

#include <stdexcept>

#include "QVLib/Container/Capability.h"

namespace Ui::Camera {

using QVLib::ParamName;

void hideMotionCapabilities(QVLib::CapabilityList& capabilities) {
    for (int key : kMotionParameterKeys) capabilities.removeCapability(static_cast<ParamName>(key));
}

void MotionSettings::load(const QVLib::Container& camera, Background background) {
    background_ = background;
    const QVLib::CapabilityList& capabilities = camera.getCapabilities();
    isDetectingMotion = camera.getParamInt(ParamName::ServerMotionDetection, true) != 0;
    hasBackground_ = capabilities.hasCapability(ParamName::BackgroundSubstractor);
    isSubstractingBackground =
        background == Background::Edited && camera.getParamInt(ParamName::BackgroundSubstractor, true) != 0;
    for (std::size_t i = 0; i < kChoiceIds.size(); ++i) {
        MotionChoice& choice = choices_[i];
        choice = MotionChoice{};
        choice.id = kChoiceIds[i];
        const QVLib::Capability* capability = nullptr;
        if (capabilities.getCapability(choice.id, capability) != 0 || capability == nullptr) continue;
        choice.available = true;
        const std::string current = camera.getParam(choice.id, true);
        for (int v = 0; v < capability->getValueCount(); ++v) {
            choice.names << QString::fromStdString(capability->getValueName(v));
            choice.values << QString::fromStdString(capability->getValue(v));
            if (!choice.selected && capability->getValue(v) == current) choice.selected = v;
        }
    }
}

void MotionSettings::saveTo(QVLib::Container& target) const {
    target.setParam(ParamName::ServerMotionDetection, isDetectingMotion ? "1" : "0");
    for (const MotionChoice& choice : choices_) {
        if (!choice.available || !choice.selected) continue;
        const int index = *choice.selected;
        if (index < 0 || index >= choice.values.size()) continue;
        target.setParam(choice.id, choice.values.at(index).toStdString());
    }
    if (hasBackgroundSubstractor())
        target.setParam(ParamName::BackgroundSubstractor, isSubstractingBackground ? "1" : "0");
}

MotionChoice& MotionSettings::choice(ParamName id) {
    for (MotionChoice& c : choices_)
        if (c.id == id) return c;
    throw std::out_of_range("not a motion choice");
}

}  // namespace Ui::Camera
