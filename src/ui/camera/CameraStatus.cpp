#include "ui/camera/CameraStatus.h"

#include <cmath>

namespace Ui::Camera {

namespace {

QString memberText(const QVariantMap& reply, const QString& name) {
    const QVariant value = reply.value(name);
    return value.isValid() ? value.toString() : QString();
}

}  // namespace

StageText stageText(const QVariantMap& reply, const QString& prefix) {
    const QString stateKey = prefix + QStringLiteral("State");
    if (!reply.contains(stateKey)) return {QStringLiteral("Invalid Response"), StageLook::Error};
    bool isNumber = false;
    const int state = reply.value(stateKey).toString().trimmed().toInt(&isNumber);
    if (isNumber) {
        switch (state) {
            case 0:
                return {QStringLiteral("Success"), StageLook::Success};
            case 1:
                return {QStringLiteral("Working..."), StageLook::Neutral};
            case 2:
                return {QStringLiteral("Waiting..."), StageLook::Neutral};
            case 4:
                return {QStringLiteral("Access is Denied"), StageLook::Error};
            default:
                break;
        }
    }
    const QString error = memberText(reply, prefix + QStringLiteral("Error"));
    return {error.isEmpty() ? QStringLiteral("Error") : error, StageLook::Error};
}

QStringList bitrateTexts(double b) {
    constexpr double kByte = 0.125;
    constexpr double kMega = 1024.0 * 1024.0;
    constexpr double kGiga = kMega * 1024.0;
    constexpr double kTera = kGiga * 1024.0;
    const auto text = [](const char* format, double value) { return QString::asprintf(format, value); };
    return {text("Bitrate: %.2f Mbit/s", b / kMega),
            text("Bitrate: %.2f GByte/hour", b * 3600 * kByte / kGiga),
            text("Bitrate: %.2f GByte/day", b * 3600 * 24 * kByte / kGiga),
            text("Bitrate: %.2f TByte/month", b * 3600 * 24 * 30 * kByte / kTera)};
}

StatusTexts statusTexts(const QVariantMap& reply) {
    StatusTexts out;
    out.address = stageText(reply, QStringLiteral("address"));
    out.init = stageText(reply, QStringLiteral("init"));
    out.video = stageText(reply, QStringLiteral("video"));
    out.codec = memberText(reply, QStringLiteral("codec"));
    out.resolution = memberText(reply, QStringLiteral("resolution"));
    if (reply.contains(QStringLiteral("bitrate")))
        out.bitrates = bitrateTexts(std::trunc(reply.value(QStringLiteral("bitrate")).toString().toDouble()));
    if (reply.contains(QStringLiteral("framerate"))) {
        const double fps = reply.value(QStringLiteral("framerate")).toString().toDouble();
        if (std::isfinite(fps)) out.framerate = QString::asprintf("%.1f fps", fps);
    }
    return out;
}

int keptBitrateIndex(int chosen, const QStringList& bitrates) {
    if (bitrates.isEmpty()) return -1;
    return chosen >= 0 && chosen < bitrates.size() ? chosen : 0;
}

}  // namespace Ui::Camera
