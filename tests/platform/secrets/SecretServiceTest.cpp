#include "platform/secrets/SecretService.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/core/Settings.h"
#include "support/Peers.h"
#include "support/RunProgram.h"
#include "ui/document/QVDocumentSettings.h"
#include "viewer/clients/ClientInterfaces.h"
#include "viewer/support/SavedPasswords.h"

namespace {

// GNOME Keyring on a session bus of its own, its files in a temporary
// folder. The test process talks to it once `start` has set its address.
class KeyringSession {
  public:
    bool start(std::string& error) {
        if (!folder_.isValid()) return (error = "no temporary folder", false);
        const std::string home = folder_.path().toStdString();
        ::mkdir((home + "/run").c_str(), 0700);
        QVTest::Launch launch;
        launch.arguments = {std::string(QV_SOURCE_DIR) + "/tests/peers/keyring_session.sh"};
        launch.out = QVTest::ChildOutput::pipe();
        launch.pipeInput = true;
        launch.environment = {{"HOME", home},
                              {"XDG_DATA_HOME", home + "/data"},
                              {"XDG_CONFIG_HOME", home + "/config"},
                              {"XDG_RUNTIME_DIR", home + "/run"}};
        if (!peer_.start(launch)) return (error = "the keyring session did not start", false);
        const std::string password = "keyring-test\n";
        if (::write(peer_.inFd(), password.data(), password.size()) != static_cast<ssize_t>(password.size()))
            return (error = "the keyring's password could not be given", false);
        peer_.closeInput();
        // The first line is the bus address, printed once the service answers.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (line.empty() || line.back() != '\n') {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return (error = "the keyring session gave no address", false);
            pollfd waiting{peer_.outFd(), POLLIN, 0};
            if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
            char c = 0;
            if (::read(peer_.outFd(), &c, 1) != 1) return (error = "the keyring session ended", false);
            line += c;
        }
        line.pop_back();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
        return true;
    }
    QString keyringFolder() const { return folder_.filePath("data/keyrings"); }
    QString path(const QString& name) const { return folder_.filePath(name); }

  private:
    QTemporaryDir folder_;
    QVTest::ChildProcess peer_;
};

bool havePeers() {
    return QVTest::haveProgram("dbus-run-session") && QVTest::haveProgram("gnome-keyring-daemon") &&
           QVTest::haveProgram("dbus-send");
}

constexpr const char* kSchema = "net.qvision-systems.trevalo.test.Password";

QByteArray keyringBytes(const QString& folder) {
    QByteArray all;
    for (const QString& name : {QStringLiteral("login.keyring"), QStringLiteral("user.keystore")}) {
        QFile file(folder + "/" + name);
        if (file.open(QIODevice::ReadOnly)) all += file.readAll();
    }
    return all;
}

TEST(SecretService, SecretsAreStoredReplacedAndRemovedPerScopeAndNeverInClearOnDisk) {
    QV_REQUIRE_PEER(havePeers(), "dbus-run-session, dbus-send and gnome-keyring-daemon are needed");
    KeyringSession session;
    std::string failure;
    ASSERT_TRUE(session.start(failure)) << failure;

    QString error;
    std::unique_ptr<Platform::SecretStore> first =
        Platform::openSecretService(kSchema, "/a/viewer.conf", error);
    ASSERT_NE(first, nullptr) << error.toStdString();
    std::unique_ptr<Platform::SecretStore> second =
        Platform::openSecretService(kSchema, "/b/viewer.conf", error);
    ASSERT_NE(second, nullptr) << error.toStdString();

    const QString secret = QString::fromUtf8("p\xc3\xa4ss-word-7781");
    EXPECT_FALSE(first->lookup("recorder", error).has_value());
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_TRUE(first->store("recorder", "admin@10.0.0.5:80", secret, error)) << error.toStdString();
    EXPECT_EQ(first->lookup("recorder", error).value_or("none"), secret);
    // The same key in another scope is another secret.
    EXPECT_FALSE(second->lookup("recorder", error).has_value());
    ASSERT_TRUE(second->store("recorder", "admin@10.0.0.5:80", "other", error));

    ASSERT_TRUE(first->store("recorder", "admin@10.0.0.5:80", "replaced-secret", error));
    EXPECT_EQ(first->lookup("recorder", error).value_or("none"), "replaced-secret");
    EXPECT_EQ(second->lookup("recorder", error).value_or("none"), "other");

    // The keyring keeps its secrets encrypted.
    const QByteArray onDisk = keyringBytes(session.keyringFolder());
    EXPECT_FALSE(onDisk.isEmpty());
    EXPECT_FALSE(onDisk.contains("replaced-secret"));
    EXPECT_FALSE(onDisk.contains("other"));

    EXPECT_TRUE(first->remove("recorder", error)) << error.toStdString();
    EXPECT_FALSE(first->lookup("recorder", error).has_value());
    EXPECT_TRUE(first->remove("recorder", error)) << "nothing to remove is no error";
    EXPECT_EQ(second->lookup("recorder", error).value_or("none"), "other");
}

// The saved model's manager: what it is given to save, what it got loaded.
class SavedDict : public Viewer::QVPersistentDict {
  public:
    int loadFromDict(const QVariantMap& dict) override {
        loaded = dict;
        return 0;
    }
    QVariantMap saveToDict() override { return saved; }
    QVariantMap saved;
    QVariantMap loaded;
};

TEST(SecretService, TheViewerModelKeepsRecorderPasswordsOutOfItsSettingsFile) {
    QV_REQUIRE_PEER(havePeers(), "dbus-run-session, dbus-send and gnome-keyring-daemon are needed");
    KeyringSession session;
    std::string failure;
    ASSERT_TRUE(session.start(failure)) << failure;
    const QString file = session.path("config/viewer.conf");
    QString error;
    std::shared_ptr<Platform::SecretStore> store = Platform::openSecretService(kSchema, file, error);
    ASSERT_NE(store, nullptr) << error.toStdString();

    const QVariantMap camera{{"16", "onvif"}, {"3", "10.0.0.9"}, {"11", "viewer"}, {"12", "camera-pw-5521"}};
    const QVariantMap recorder{
        {"16", "recorder"}, {"3", "10.0.0.5"},          {"9", "8080"},
        {"11", "admin"},    {"12", "recorder-pw-9137"}, {"children", QVariantList{camera}}};
    SavedDict manager;
    manager.saved = {{"clients", QVariantList{recorder}}};
    Ui::DocumentModel model;
    model.manager = &manager;
    model.secrets = store;
    {
        Platform::Settings settings(file);
        ASSERT_TRUE(Ui::QVDocumentSettings::saveSettings(settings, model, nullptr));
    }
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    EXPECT_FALSE(bytes.isEmpty());
    EXPECT_FALSE(bytes.contains("recorder-pw-9137"));
    EXPECT_FALSE(bytes.contains("camera-pw-5521"));
    EXPECT_FALSE(keyringBytes(session.keyringFolder()).contains("recorder-pw-9137"));
    const QString recorderKey = Viewer::SavedPasswords::keyOf(recorder);
    const QString cameraKey = Viewer::SavedPasswords::keyOf(camera);
    EXPECT_EQ(store->lookup(recorderKey, error).value_or("none"), "recorder-pw-9137");
    EXPECT_EQ(store->lookup(cameraKey, error).value_or("none"), "camera-pw-5521");

    {
        Platform::Settings settings(file);
        Ui::QVDocumentSettings::loadSettings(settings, model);
    }
    EXPECT_EQ(manager.loaded.value("clients").toList().value(0).toMap(), recorder);

    // A recorder no longer in the list takes its passwords out of the keyring.
    manager.saved = {{"clients", QVariantList{}}};
    {
        Platform::Settings settings(file);
        ASSERT_TRUE(Ui::QVDocumentSettings::saveSettings(settings, model, nullptr));
    }
    EXPECT_FALSE(store->lookup(recorderKey, error).has_value());
    EXPECT_FALSE(store->lookup(cameraKey, error).has_value());
}

TEST(SecretService, ASessionWithoutTheServiceOffersNoStore) {
    QTemporaryDir folder;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder.filePath("no-bus")).toUtf8().constData(), 1);
    QString error;
    EXPECT_EQ(Platform::openSecretService(kSchema, "/a/viewer.conf", error), nullptr);
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
