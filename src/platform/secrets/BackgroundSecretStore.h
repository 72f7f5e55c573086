// A secret store that never blocks its caller: the real store (the desktop's
// Secret Service, whose D-Bus calls may hang or wait for the user to unlock
// the keyring) is opened and called on a thread of its own, in order, and
// what it answers comes back to the main thread through the hand-over.
//
// On the main thread the store answers from what it has learnt in this run:
// - store() is true only for a secret the real store already holds; any
//   other is queued and store() says "not yet", so the caller keeps it where
//   it was (the saved passwords stay in the settings file, mode 0600); once
//   the real store took it, the stored handler runs and a new save moves it
//   out; once the real store is known not to open, nothing more is queued;
// - lookup() gives a secret read earlier; any other key is noted and asked
//   of the real store by fetchWanted();
// - remove() is queued and forgets the secret at once.
//
// Threads: every method on the main thread; the real store only on the
// worker. The destructor waits a bounded time for queued calls (the last
// save's), then leaves the worker to end on its own.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <QString>

#include "platform/core/SecretStore.h"

namespace Platform {

class BackgroundSecretStore final : public SecretStore {
  public:
    using Opener = std::function<std::unique_ptr<SecretStore>(QString& error)>;
    // Found secrets by key.
    using Secrets = std::map<QString, QString>;

    // How long the destructor waits for the queued calls.
    static constexpr std::chrono::milliseconds kDrainLimit{3000};

    // Starts the worker, which calls `opener` first. Its answers come back
    // through the main thread's hand-over, and are dropped once this store
    // is gone. Needs the application object.
    explicit BackgroundSecretStore(Opener opener);
    ~BackgroundSecretStore() override;
    BackgroundSecretStore(const BackgroundSecretStore&) = delete;
    BackgroundSecretStore& operator=(const BackgroundSecretStore&) = delete;

    bool store(const QString& key, const QString& label, const QString& secret, QString& error) override;
    std::optional<QString> lookup(const QString& key, QString& error) override;
    bool remove(const QString& key, QString& error) override;
    // False once the real store could not be opened.
    bool isAvailable() const override { return !unavailable_; }

    // Runs on the main thread once the real store is open, or could not be
    // opened (`error` says why); handlers run in the order added.
    void addOpenedHandler(std::function<void(bool opened, const QString& error)> handler);
    // Runs on the main thread each time the real store took secrets that
    // store() had answered "not yet".
    void setStoredHandler(std::function<void()> handler);
    // Asks the real store for every key lookup() could not answer; `found`
    // runs on the main thread with the secrets it gave (nothing runs when
    // no key is wanted).
    void fetchWanted(std::function<void(const Secrets& found)> found);
    // Whether keys are wanted or being fetched.
    bool isFetching() const { return !wanted_.empty() || fetching_ > 0; }

  private:
    struct Worker;

    // Hand-overs hold it weakly: those that arrive after the destructor do
    // nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::shared_ptr<Worker> worker_;
    // What the real store holds, as far as this run knows.
    Secrets known_;
    // Secrets queued for storing, by key.
    Secrets storing_;
    std::set<QString> wanted_;
    // The real store could not be opened: nothing is queued any more.
    bool unavailable_ = false;
    int fetching_ = 0;
    std::function<void()> stored_;
    std::vector<std::function<void(bool, const QString&)>> opened_;
};

}  // namespace Platform
