// A store of secrets kept outside the settings file: the desktop's keyring
// where it offers one (platform/secrets), so a saved password never lies in
// a file in clear. Each secret is found by a key of the caller's choosing;
// the label is what the desktop's keyring manager shows for it.
//
// Threads: an implementation may block on its service (a keyring may ask the
// user to unlock it); calls on one store come from one thread at a time.
#pragma once

#include <optional>

#include <QString>

namespace Platform {

class SecretStore {
  public:
    virtual ~SecretStore() = default;

    // Stores (or replaces) the secret under `key`; false with `error` set
    // when the store refused or could not be reached.
    virtual bool store(const QString& key, const QString& label, const QString& secret, QString& error) = 0;
    // The secret under `key`; none when there is none (`error` empty) or it
    // could not be read (`error` set).
    virtual std::optional<QString> lookup(const QString& key, QString& error) = 0;
    // Removes the secret under `key` (none there is no error); false with
    // `error` set when the store could not be reached.
    virtual bool remove(const QString& key, QString& error) = 0;
    // False once the store is known not to work in this session (its
    // service could not be reached): callers then treat it as no store.
    virtual bool isAvailable() const { return true; }
};

}  // namespace Platform
