#include "viewer/context/ViewerContext.h"

namespace Viewer {

QVariantMap TileDisplaySwitches::toDict() const {
    return {{kFitsInWindowKey, fill}, {kShowCameraNameKey, cameraName}, {kShowTimeStampKey, timestamp}};
}

void TileDisplaySwitches::loadFromDict(const QVariantMap& dict) {
    const auto load = [&dict](const char* key, bool& value) {
        const auto it = dict.constFind(QString::fromLatin1(key));
        if (it != dict.constEnd()) value = it->toBool();
    };
    load(kFitsInWindowKey, fill);
    load(kShowCameraNameKey, cameraName);
    load(kShowTimeStampKey, timestamp);
}

}  // namespace Viewer
