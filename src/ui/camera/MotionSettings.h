// A camera's motion settings without widgets: the parameters the motion
// page and the motion sheet edit, read from a camera and written back, with
// each choice list taken from the camera's own capabilities.
//
// Threads: main thread (the camera Container is the viewer's).
#pragma once

#include <array>
#include <optional>

#include <QStringList>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"

namespace Ui::Camera {

// One combo: the capability's display names in order, and which is chosen.
struct MotionChoice {
    QVLib::ParamName id{};
    QStringList names;
    QStringList values;
    // The entry whose value is the camera's; none when no value matches.
    std::optional<int> selected;
    // The camera has a capability for this parameter.
    bool available = false;
};

// The parameters the generic parameter table leaves out, because the
// motion sheet edits them.
inline constexpr std::array<int, 11> kMotionParameterKeys = {6000, 6001, 6002, 89,  73, 92,
                                                             90,   97,   98,   150, 38};

// Removes the motion parameters from a capability list.
void hideMotionCapabilities(QVLib::CapabilityList& capabilities);

class MotionSettings {
  public:
    // The choices in the order of the page's combos: sensitivity, record on
    // motion, phone notification, e-mail notification, phone cool-down,
    // e-mail cool-down, event recording frame rate.
    static constexpr std::array<QVLib::ParamName, 7> kChoiceIds = {
        QVLib::ParamName::ServerMotionDetectionThreshold,      QVLib::ParamName::ScheduleInEvent,
        QVLib::ParamName::ScheduleNotifyiPhoneOnMotion,        QVLib::ParamName::ScheduleMailOnMotion,
        QVLib::ParamName::iPhoneNotificationCooldown,          QVLib::ParamName::EmailCooldown,
        QVLib::ParamName::EventRecordingFramerateMilliseconds,
    };

    enum class Background { Edited, Left };

    // Reads the camera's values (inherited) and its choice lists. The motion
    // sheet leaves background subtraction alone (Background::Left).
    void load(const QVLib::Container& camera, Background background);

    // Writes the settings into `target`; choices and capabilities come from
    // the camera that was loaded. A parameter without a capability, or a
    // combo without a choice, is left as it is.
    void saveTo(QVLib::Container& target) const;

    bool isDetectingMotion = false;
    bool isSubstractingBackground = false;
    bool hasBackgroundSubstractor() const { return hasBackground_ && background_ == Background::Edited; }
    // The frame-rate combo shows only with capability 73.
    bool hasRecordFramerate() const { return choices_.back().available; }

    std::array<MotionChoice, 7>& choices() { return choices_; }
    const std::array<MotionChoice, 7>& choices() const { return choices_; }
    MotionChoice& choice(QVLib::ParamName id);

  private:
    std::array<MotionChoice, 7> choices_;
    bool hasBackground_ = false;
    Background background_ = Background::Edited;
};

}  // namespace Ui::Camera
