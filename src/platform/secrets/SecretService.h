// The Secret Service of the desktop (org.freedesktop.secrets, as GNOME
// Keyring and KWallet offer it) through libsecret, as a SecretStore. The
// secrets go to the default collection (the user's login keyring), each
// under the schema's name with two attributes: the scope (which settings
// file it belongs to) and the caller's key.
//
// Threads: every call is a blocking D-Bus call; the keyring may show its own
// prompt to unlock a locked collection.
#pragma once

#include <memory>
#include <string>

#include <QString>

#include "platform/core/SecretStore.h"

namespace Platform {

// The desktop's Secret Service, or none when the session offers none (no
// session bus, or no service answers on it); `error` says why. `schemaName`
// names this application's secrets ("org.example.App.Password"); `scope`
// keeps apart the secrets of different settings files.
std::unique_ptr<SecretStore> openSecretService(const std::string& schemaName, const QString& scope,
                                               QString& error);

}  // namespace Platform
