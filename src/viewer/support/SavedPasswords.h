// Saved passwords out of the settings file. The viewer model is saved as
// nested dictionaries (a recorder or camera as its Container's parameters,
// with its device type, its children below); before it is written, each dictionary's password
// moves to the desktop's secret store and the dictionary keeps only the key
// it is stored under. Where there is no secret store, or it refuses one,
// that password stays in the settings file, which is its owner's alone
// (mode 0600).
//
// Threads: main thread only; the store's calls may block (see SecretStore).
#pragma once

#include <QString>
#include <QVariant>

namespace Platform {
class SecretStore;
}

namespace Viewer {

class SavedPasswords {
  public:
    // The dictionary key that holds a password's key in the secret store.
    static constexpr const char* kStoreKey = "SecretStoreKey";

    // Moves every password in `model` into `store` (none: they stay). A
    // dictionary without a password keeps the store key it had in
    // `previous` (the model last saved): a password that could not be read
    // from the store in this run is not lost by the next save. Passwords of
    // the previous model that the new one no longer names are removed from
    // the store. Failures are logged.
    static void moveOut(QVariantMap& model, const QVariantMap& previous, Platform::SecretStore* store);

    // Puts each stored password back into its dictionary and removes the
    // store keys, so the model loads as it was saved. A password the store
    // does not give (none, locked, missing) is logged and left out.
    static void putBack(QVariantMap& model, Platform::SecretStore* store);

    // Whether a saved model keeps any password in clear (in the settings
    // file) rather than in the store.
    static bool holdsPasswords(const QVariantMap& model);

    // The store key and label of a dictionary's password: its device type,
    // user name, address and port.
    static QString keyOf(const QVariantMap& dict);
    static QString labelOf(const QVariantMap& dict);
};

}  // namespace Viewer
