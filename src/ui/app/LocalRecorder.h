// The client Container of the embedded recorder: made from the local access
// token and the recorder's system information, refreshed with each new
// token. The viewer manager saves it without its password.
//
// Threads: main thread.
#pragma once

#include <string>

#include <QStringList>
#include <QVariantMap>

#include "QVLib/Container/Container.h"

namespace Ui::LocalRecorder {

// The port when the token names none.
inline constexpr int kDefaultPort = 47127;
// The tag (parameter 112) of the one client that reaches the embedded recorder.
inline constexpr const char* kLocalTag = "local";
inline constexpr const char* kAddress = "localhost";
inline constexpr const char* kProtocol = "http";
inline constexpr const char* kUserName = "admin";
// The settings key under which earlier versions saved the client on its
// own; the application moves such a client into the viewer manager once.
inline constexpr const char* kSettingsKey = "LocalRecorder";

// The number before the first "_" of the token (its leading digits; 0 when
// there are none); kDefaultPort for an empty token.
int portFromToken(const std::string& token);
// Address "localhost", the token's port, Protocol "http" and the whole token
// as Password; the user name stays as it is.
void refresh(QVLib::Container& container, const std::string& token);
// A new Container for the first system-information request: refresh's
// parameters, UserName "admin" and the recorder API.
QVLib::AutoContainer makeProbe(const std::string& token);
// From the recorder's system-information reply: "name" as Name, "id" as
// UUID, when present; and the local tag.
void applySystemInfo(QVLib::Container& container, const QVariantMap& reply);
// Whether the Container is the local recorder's (parameter 112, inherited).
bool isLocal(const QVLib::Container& container);

// The saved form: Name, Address, Port, UserName, Protocol, UUID and the tag,
// each under its parameter id as text. Never the password: a fresh token
// comes with every start.
QVariantMap save(const QVLib::Container& container);
// The keys the saved form may hold.
QStringList savedKeys();
// Sets the saved parameters; false (nothing set) unless `saved` is a local
// recorder's.
bool restore(QVLib::Container& container, const QVariantMap& saved);

}  // namespace Ui::LocalRecorder
