// The camera status pane without widgets: how one status reply of the
// recorder (request 162) reads on screen.
//
// Threads: any; no shared state.
#pragma once

#include <chrono>

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace Ui::Camera {

// The pause between an answer and the next status request.
inline constexpr std::chrono::milliseconds kStatusPollDelay{2000};

// How a stage's text is shown.
enum class StageLook { Error, Success, Neutral };

struct StageText {
    QString text;
    StageLook look = StageLook::Error;
    friend bool operator==(const StageText&, const StageText&) = default;
};

// The stage whose members start with `prefix` ("address", "init", "video"):
// 0 success, 1 working, 2 waiting, 4 access denied, any other code an
// error with the stage's error text; no state member at all is an invalid
// response.
StageText stageText(const QVariantMap& reply, const QString& prefix);

// The bit rate (bits per second) in the four units of the pop-up: Mbit/s,
// GByte/hour, GByte/day, TByte/month.
QStringList bitrateTexts(double bitsPerSecond);

// What one reply shows. (A failed request turns the three stages red and
// clears the bit rate and frame rate; the pane does that itself.)
struct StatusTexts {
    StageText address;
    StageText init;
    StageText video;
    QString codec;
    QString resolution;
    QStringList bitrates;
    QString framerate;
};

StatusTexts statusTexts(const QVariantMap& reply);

// The pop-up's choice after the list changed: kept while it names an entry.
int keptBitrateIndex(int chosen, const QStringList& bitrates);

}  // namespace Ui::Camera
