// The rules of the storages page and of the user sheet, without widgets:
// the storages table's cells, the user fields' validation and the user
// Container as it is sent to the recorder (requests 149 add, 152 update).
//
// Threads: any; no state beyond the Containers passed in.
#pragma once

#include <optional>
#include <string>

#include <QString>
#include <QVariant>

#include "QVLib/Container/Container.h"

namespace Ui::Settings {

// ---- Storages ---------------------------------------------------------------

// The storages table's columns by identifier.
enum class StorageColumn : int { Recording = 1, Address = 2, Size = 3, Free = 4, Gauge = 5 };

// The free share of a storage in whole percent (100 x Available / Capacity,
// truncated); none when Capacity is 0, missing or not a number.
std::optional<int> storageFreePercent(const QVLib::Container* storage);

// The cell value of a storage by column identifier (numbers read with
// inheritance): 1 a bool, 2 the Address text, 3 the size in rounded decimal
// gigabytes, 4 "<free> GB (<percent> %)", 5 the level gauge
// 10 - percent / 10.0 as a double. Without a capacity, columns 3 and 4
// read "n/a" and column 5 has no value; any other column has no value.
QVariant storageCellValue(const QVLib::Container* storage, int column);

// ---- Users ------------------------------------------------------------------

inline constexpr const char* kUserNameEmpty = "The User Name is empty!";
inline constexpr const char* kPasswordTooShort = "The Password must be at least 6 characters long!";
inline constexpr const char* kPasswordsDiffer = "Passwords do now match!";
inline constexpr const char* kAnonymousUser = "anonymous";

struct UserValidation {
    bool canSave = true;
    // The message shown under the fields; empty when all is well.
    QString comment;
};
// The first failure wins: an empty name, then (only when the password is
// being set) a password of 5 characters or fewer, then a repetition that
// differs.
UserValidation validateUser(const QString& name, bool needChangePassword, const QString& password,
                            const QString& repeat);

// The allowed-camera entries: the user's children, each holding an Id; an
// entry with Id 0 means all cameras.
bool allowsAllCameras(const QVLib::Container* user);
// 1 when the user sees only the checked cameras, 0 when all.
int isSelectedCameras(const QVLib::Container* user);
// Removes the Id 0 entry and, for 0, adds one back.
void setIsSelectedCameras(QVLib::Container* user, int value);
// Whether an entry carries the camera's Id (text comparison).
bool isCameraAllowed(const QVLib::Container* user, const std::string& cameraId);
// On adds an entry with the Id when none has it; off removes that entry.
void setCameraAllowed(QVLib::Container* user, const std::string& cameraId, bool allowed);
// A user without entries starts with access to all cameras.
void startWithAllCameras(QVLib::Container* user);

// The Container sent for a user: every parameter of `user`, the Name from
// the field and the Password only when `password` is given (never empty).
// A Role other than 0 carries the entries: one with Id 0 when the user has
// it, else one per entry, in order, holding only its Id; Role 0 carries
// none.
QVLib::AutoContainer userToSend(const QVLib::Container* user, const QString& name,
                                const std::optional<QString>& password);

}  // namespace Ui::Settings
