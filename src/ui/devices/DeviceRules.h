// The predicates behind the cameras sidebar's buttons and menu items, and
// the parameters they read.
//
// Threads: main thread only.
#pragma once

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"

namespace Ui::DeviceRules {

// Parameter of a recorder client (and, inherited, its cameras): non-zero
// while the recorder is reachable.
inline constexpr QVLib::ParamName kOnlineState = static_cast<QVLib::ParamName>(10007);
// Parameters of a recorder client's entry: why it cannot connect (empty
// while it can), and the fingerprint of a certificate offered for trust.
inline constexpr QVLib::ParamName kConnectionError = static_cast<QVLib::ParamName>(10031);
inline constexpr QVLib::ParamName kOfferedCertificate = static_cast<QVLib::ParamName>(10032);
// Role (inherited) of a user who may only watch.
inline constexpr int kViewOnlyRole = 1;

// Online when no level from the Container up to its server says otherwise:
// a camera's own state (the recorder lost it) and its recorder's both count.
bool isOnline(const QVLib::Container* c);
// Whether the client that reaches c is online: the state of c's own entry
// when it is a server, of its recorder when it is a recorder's camera. A
// camera's own state (its stream, which the recorder may report as failing)
// does not count: such a camera can still be edited, removed and searched.
bool isReachable(const QVLib::Container* c);
// The recorder service of this computer's entry.
bool isLocal(const QVLib::Container* c);
// A saved picture or movie, or a camera's group of them.
bool isSavedItem(const QVLib::Container* c);
bool isSavedEntry(const QVLib::Container* c);
bool canRemove(const QVLib::Container* c, bool topLevel);
bool canEdit(const QVLib::Container* c, bool topLevel);
bool canView(const QVLib::Container* c);
bool canSearch(const QVLib::Container* c);
// The main-settings button: a camera of its own.
bool canShowMainSettings(const QVLib::Container* c);

}  // namespace Ui::DeviceRules
