// The application's saved passwords with a secret store that works on a
// thread of its own, here a fake keyring whose calls can be held as a hung
// Secret Service holds them: saving and loading never wait for it, the
// settings file keeps a password only until the keyring took it, and a
// password the keyring gives late reaches its client, which then logs in.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "ViewerAppFixture.h"
#include "devices/Velmora/VelmoraNvrApi.h"
#include "platform/secrets/BackgroundSecretStore.h"
#include "ui/document/QVDocumentSettings.h"
#include "viewer/manager/QVManager.h"

namespace {

using QVLib::ParamName;

constexpr int kWaitMs = 20000;
constexpr const char* kPassword = "s3cret-pass";

// A keyring in memory, shared by the runs of one test; while closed, every
// call waits until it opens (a Secret Service that does not answer).
struct FakeKeyring {
    std::mutex mutex;
    std::condition_variable opened;
    bool closed = false;
    std::map<QString, QString> secrets;

    void setClosed(bool on) {
        std::lock_guard lock(mutex);
        closed = on;
        opened.notify_all();
    }
    std::unique_lock<std::mutex> enter() {
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return !closed; });
        return lock;
    }
    bool holds(const QString& secret) {
        std::lock_guard lock(mutex);
        for (const auto& [key, value] : secrets)
            if (value == secret) return true;
        return false;
    }
};

class FakeStore final : public Platform::SecretStore {
  public:
    explicit FakeStore(std::shared_ptr<FakeKeyring> keyring) : keyring_(std::move(keyring)) {}
    bool store(const QString& key, const QString&, const QString& secret, QString&) override {
        auto lock = keyring_->enter();
        keyring_->secrets[key] = secret;
        return true;
    }
    std::optional<QString> lookup(const QString& key, QString&) override {
        auto lock = keyring_->enter();
        const auto it = keyring_->secrets.find(key);
        if (it == keyring_->secrets.end()) return std::nullopt;
        return it->second;
    }
    bool remove(const QString& key, QString&) override {
        auto lock = keyring_->enter();
        keyring_->secrets.erase(key);
        return true;
    }

  private:
    std::shared_ptr<FakeKeyring> keyring_;
};

class SavedPasswordsKeyring : public ViewerTesting::ViewerAppTest {
  protected:
    void TearDown() override {
        // Whatever a test left hung ends, so the worker thread does too.
        keyring_->setClosed(false);
        if (app_) app_->quit();
        app_.reset();
        ViewerAppTest::TearDown();
    }

    // The application on the test's folders with a keyring on its own
    // thread (opened there, so a closed keyring holds the opening too).
    void start() {
        app_ = makeApp();
        app_->setSecretStore(std::make_shared<Platform::BackgroundSecretStore>(
            [keyring = keyring_](QString&) -> std::unique_ptr<Platform::SecretStore> {
                keyring->enter();
                return std::make_unique<FakeStore>(keyring);
            }));
        app_->loadSettings();
    }
    void stop() {
        app_->quit();
        app_.reset();
    }

    // A remote recorder's client with a user and password, on a port where
    // nothing answers.
    QVLib::Container* addRecorder() {
        const auto client = app_->manager()->createClientForApi(QVLib::VelmoraNvrApi::getInstance());
        EXPECT_NE(client, nullptr);
        if (!client) return nullptr;
        QVLib::Container* c = client->container();
        c->setParam(ParamName::Name, "Office");
        c->setParam(ParamName::Address, "127.0.0.1");
        c->setParam(ParamName::Port, "9");
        c->setParam(ParamName::UserName, "alice");
        c->setParam(ParamName::Password, kPassword);
        return c;
    }
    QVLib::Container* savedRecorder() {
        for (const auto& client : app_->manager()->clients())
            if (client->container() && client->container()->getParam(ParamName::Name, false) == "Office")
                return client->container();
        return nullptr;
    }

    // Whether the settings file holds the password in clear.
    bool fileHoldsPassword(const char* password = kPassword) {
        const Platform::Settings settings(QString::fromStdString(settingsFile().string()));
        const auto parts = Ui::QVDocumentSettings::readArchive(
            settings.value(Ui::QVDocumentSettings::kModelKey).toByteArray());
        return parts && QJsonDocument::fromVariant(*parts).toJson().contains(password);
    }

    // Runs the event loop briefly; true when a zero timer fired within
    // `limitMs`: the thread was free to serve the window.
    static bool answers(int limitMs) {
        bool fired = false;
        QTimer::singleShot(0, [&] { fired = true; });
        QElapsedTimer clock;
        clock.start();
        while (!fired && clock.elapsed() < limitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return fired;
    }

    std::shared_ptr<FakeKeyring> keyring_ = std::make_shared<FakeKeyring>();
    std::unique_ptr<Ui::QVMacViewerApp> app_;
};

TEST_F(SavedPasswordsKeyring, APasswordLeavesTheSettingsFileOnceTheKeyringTookItAndComesBackAtTheNextStart) {
    start();
    ASSERT_NE(addRecorder(), nullptr);
    app_->saveSettings();
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyring_->holds(kPassword); }, kWaitMs));
    // The save that follows the keyring's answer takes it out of the file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fileHoldsPassword(); }, kWaitMs))
        << "the password stayed in the settings file";
    stop();
    EXPECT_FALSE(fileHoldsPassword());

    start();
    QVLib::Container* recorder = savedRecorder();
    ASSERT_NE(recorder, nullptr) << "the recorder was not restored";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return recorder->getParam(ParamName::Password, false) == kPassword; }, kWaitMs))
        << "the password never came back from the keyring";
    stop();
    EXPECT_FALSE(fileHoldsPassword());
}

// A keyring that does not answer holds up neither the start nor a save, and
// loses nothing: the password waits in the settings file (mode 0600) and
// reaches its client as soon as the keyring answers.
TEST_F(SavedPasswordsKeyring, AKeyringThatHangsNeverHoldsUpTheWindow) {
    start();
    ASSERT_NE(addRecorder(), nullptr);
    app_->saveSettings();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fileHoldsPassword() && keyring_->holds(kPassword); }, kWaitMs));
    stop();

    keyring_->setClosed(true);
    start();
    EXPECT_TRUE(answers(1000)) << "the start waits for the keyring";
    QVLib::Container* recorder = savedRecorder();
    ASSERT_NE(recorder, nullptr);
    EXPECT_TRUE(recorder->getParam(ParamName::Password, false).empty());
    // A new password while it hangs: kept in the file meanwhile.
    recorder->setParam(ParamName::Password, "changed-pass");
    app_->saveSettings();
    EXPECT_TRUE(answers(1000)) << "a save waits for the keyring";
    EXPECT_TRUE(fileHoldsPassword("changed-pass")) << "the password was lost while the keyring hung";

    keyring_->setClosed(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyring_->holds("changed-pass"); }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fileHoldsPassword("changed-pass"); }, kWaitMs));
    EXPECT_EQ(recorder->getParam(ParamName::Password, false), "changed-pass")
        << "the late answer of the keyring replaced a newer password";
    stop();
}

// A session without a keyring: the passwords stay in the settings file, as
// they did before there was one, and saving again does not log each time.
TEST_F(SavedPasswordsKeyring, WithoutAKeyringPasswordsStayInTheSettingsFile) {
    app_ = makeApp();
    auto store = std::make_shared<Platform::BackgroundSecretStore>(
        [](QString& error) -> std::unique_ptr<Platform::SecretStore> {
            error = "no session bus";
            return nullptr;
        });
    bool reported = false;
    store->addOpenedHandler([&](bool opened, const QString& error) {
        reported = true;
        EXPECT_FALSE(opened);
        EXPECT_EQ(error, "no session bus");
    });
    app_->setSecretStore(store);
    app_->loadSettings();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reported; }, kWaitMs));
    ASSERT_NE(addRecorder(), nullptr);
    app_->saveSettings();
    app_->saveSettings();
    EXPECT_TRUE(answers(1000));
    EXPECT_TRUE(fileHoldsPassword());
    EXPECT_EQ(log_->all().find("could not be kept in the secret store"), std::string::npos) << log_->all();
    stop();
    EXPECT_TRUE(fileHoldsPassword());
}

// A password saved while the session had no keyring moves into the keyring
// at the first start that has one, though nothing changes in that run: the
// settings file keeps it only until the keyring took it.
TEST_F(SavedPasswordsKeyring, APasswordSavedWithoutAKeyringMovesIntoTheKeyringOnceOneAnswers) {
    app_ = makeApp();
    bool reported = false;
    auto none = std::make_shared<Platform::BackgroundSecretStore>(
        [](QString& error) -> std::unique_ptr<Platform::SecretStore> {
            error = "no session bus";
            return nullptr;
        });
    none->addOpenedHandler([&](bool, const QString&) { reported = true; });
    app_->setSecretStore(none);
    app_->loadSettings();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reported; }, kWaitMs));
    ASSERT_NE(addRecorder(), nullptr);
    app_->saveSettings();
    stop();
    ASSERT_TRUE(fileHoldsPassword());

    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyring_->holds(kPassword); }, kWaitMs))
        << "the password never reached the keyring";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fileHoldsPassword(); }, kWaitMs))
        << "the password stayed in the settings file";
    QVLib::Container* recorder = savedRecorder();
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->getParam(ParamName::Password, false), kPassword);
    stop();

    start();
    recorder = savedRecorder();
    ASSERT_NE(recorder, nullptr);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return recorder->getParam(ParamName::Password, false) == kPassword; }, kWaitMs))
        << "the password did not come back from the keyring";
    stop();
    EXPECT_FALSE(fileHoldsPassword());
}

}  // namespace
