#include "ui/settings/StorageUserRules.h"

#include <cmath>
#include <cstdlib>

#include "QVLib/Container/ParamName.h"

namespace Ui::Settings {

namespace {

using QVLib::ParamName;

constexpr double kGigabyte = 1000.0 * 1000.0 * 1000.0;

// A byte count as a double: sizes beyond the int range are common.
std::optional<double> bytesOf(const QVLib::Container* storage, ParamName id) {
    if (!storage->hasParam(id, true)) return std::nullopt;
    const std::string text = storage->getParam(id, true);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(value)) return std::nullopt;
    return value;
}

int roundedGigabytes(double bytes) {
    return static_cast<int>(bytes / kGigabyte + 0.5);
}

bool hasIdEntry(const QVLib::Container* user, const std::string& id) {
    for (const QVLib::Container* child : user->getChildren())
        if (child->getParam(ParamName::Id, true) == id) return true;
    return false;
}

}  // namespace

std::optional<int> storageFreePercent(const QVLib::Container* storage) {
    const std::optional<double> capacity = bytesOf(storage, ParamName::Capacity);
    if (!capacity || *capacity <= 0) return std::nullopt;
    const double available = bytesOf(storage, ParamName::Available).value_or(0);
    return static_cast<int>(100.0 * available / *capacity);
}

QVariant storageCellValue(const QVLib::Container* storage, int column) {
    const QString notAvailable = QStringLiteral("n/a");
    switch (static_cast<StorageColumn>(column)) {
        case StorageColumn::Recording:
            return storage->getParamInt(ParamName::IsRecording, true) != 0;
        case StorageColumn::Address:
            return QString::fromStdString(storage->getParam(ParamName::Address, true));
        case StorageColumn::Size: {
            const std::optional<double> capacity = bytesOf(storage, ParamName::Capacity);
            if (!capacity || *capacity <= 0) return notAvailable;
            return QString::number(roundedGigabytes(*capacity));
        }
        case StorageColumn::Free: {
            const std::optional<int> percent = storageFreePercent(storage);
            if (!percent) return notAvailable;
            const double available = bytesOf(storage, ParamName::Available).value_or(0);
            return QStringLiteral("%1 GB (%2 %)").arg(roundedGigabytes(available)).arg(*percent);
        }
        case StorageColumn::Gauge: {
            const std::optional<int> percent = storageFreePercent(storage);
            if (!percent) return {};
            return 10.0 - *percent / 10.0;
        }
    }
    return {};
}

UserValidation validateUser(const QString& name, bool needChangePassword, const QString& password,
                            const QString& repeat) {
    if (name.isEmpty()) return {false, QString::fromLatin1(kUserNameEmpty)};
    if (needChangePassword) {
        if (password.size() <= 5) return {false, QString::fromLatin1(kPasswordTooShort)};
        if (password != repeat) return {false, QString::fromLatin1(kPasswordsDiffer)};
    }
    return {};
}

bool allowsAllCameras(const QVLib::Container* user) {
    return hasIdEntry(user, "0");
}

int isSelectedCameras(const QVLib::Container* user) {
    return allowsAllCameras(user) ? 0 : 1;
}

void setIsSelectedCameras(QVLib::Container* user, int value) {
    setCameraAllowed(user, "0", false);
    if (value == 0) user->createChild()->setParamInt(ParamName::Id, 0);
}

bool isCameraAllowed(const QVLib::Container* user, const std::string& cameraId) {
    return hasIdEntry(user, cameraId);
}

void setCameraAllowed(QVLib::Container* user, const std::string& cameraId, bool allowed) {
    if (allowed) {
        if (!hasIdEntry(user, cameraId)) user->createChild()->setParam(ParamName::Id, cameraId);
        return;
    }
    for (QVLib::Container* child : std::vector<QVLib::Container*>(user->getChildren()))
        if (child->getParam(ParamName::Id, true) == cameraId) user->removeChild(child);
}

void startWithAllCameras(QVLib::Container* user) {
    if (user->getChildCount() == 0) user->createChild()->setParamInt(ParamName::Id, 0);
}

QVLib::AutoContainer userToSend(const QVLib::Container* user, const QString& name,
                                const std::optional<QString>& password) {
    QVLib::AutoContainer sent = QVLib::Container::create();
    sent->copyParams(user);
    sent->setParam(ParamName::Name, name.toStdString());
    if (password && !password->isEmpty()) sent->setParam(ParamName::Password, password->toStdString());
    if (sent->getParamInt(ParamName::Role, true) == 0) return sent;
    if (allowsAllCameras(user)) {
        sent->createChild()->setParamInt(ParamName::Id, 0);
        return sent;
    }
    for (const QVLib::Container* child : user->getChildren())
        sent->createChild()->setParam(ParamName::Id, child->getParam(ParamName::Id, true));
    return sent;
}

}  // namespace Ui::Settings
