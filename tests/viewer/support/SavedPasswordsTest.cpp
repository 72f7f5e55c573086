#include "viewer/support/SavedPasswords.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/core/SecretStore.h"
#include "support/LogCapture.h"

namespace {

using Viewer::SavedPasswords;

// A secret store in memory that can be told to refuse writes or reads.
class MemoryStore : public Platform::SecretStore {
  public:
    bool store(const QString& key, const QString&, const QString& secret, QString& error) override {
        if (refuseWrites) return (error = "locked", false);
        secrets[key] = secret;
        return true;
    }
    std::optional<QString> lookup(const QString& key, QString& error) override {
        if (refuseReads) return (error = "locked", std::nullopt);
        const auto found = secrets.find(key);
        if (found == secrets.end()) return std::nullopt;
        return found->second;
    }
    bool remove(const QString& key, QString&) override {
        secrets.erase(key);
        return true;
    }
    std::map<QString, QString> secrets;
    bool refuseWrites = false;
    bool refuseReads = false;
};

QVariantMap recorder(const QString& address, const QString& password) {
    return {{"16", "recorder"}, {"3", address}, {"9", "80"}, {"11", "admin"}, {"12", password}};
}

// The viewer model's shape: recorders under the manager, a camera below one,
// and a dictionary of the display whose number keys are not parameters.
QVariantMap model(const QVariantList& clients) {
    return {{"Manager", QVariantMap{{"clients", clients}, {"display", QVariantMap{{"12", "4x4"}}}}}};
}

QVariantList clientsOf(const QVariantMap& m) {
    return m.value("Manager").toMap().value("clients").toList();
}

bool holdsText(const QVariant& value, const QString& text) {
    if (value.typeId() == QMetaType::QVariantMap) {
        for (const QVariant& inner : value.toMap())
            if (holdsText(inner, text)) return true;
        return false;
    }
    if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant& inner : value.toList())
            if (holdsText(inner, text)) return true;
        return false;
    }
    return value.toString() == text;
}

TEST(SavedPasswords, PasswordsOfRecordersAndTheirCamerasGoToTheStoreAndComeBack) {
    QVariantMap withCamera = recorder("10.0.0.5", "pw-one");
    withCamera.insert("children",
                      QVariantList{QVariantMap{{"16", "onvif"}, {"3", "10.0.0.9"}, {"12", "pw-cam"}}});
    // The same recorder twice with different passwords keeps both.
    const QVariantMap original =
        model({withCamera, recorder("10.0.0.6", "pw-two"), recorder("10.0.0.6", "pw-three")});
    MemoryStore store;
    QVariantMap saved = original;
    SavedPasswords::moveOut(saved, {}, &store);
    for (const char* password : {"pw-one", "pw-cam", "pw-two", "pw-three"})
        EXPECT_FALSE(holdsText(saved, password)) << password;
    EXPECT_EQ(store.secrets.size(), 4u);
    EXPECT_EQ(saved.value("Manager").toMap().value("display"),
              original.value("Manager").toMap().value("display"));

    QVariantMap loaded = saved;
    SavedPasswords::putBack(loaded, &store);
    EXPECT_EQ(loaded, original);
}

TEST(SavedPasswords, WithoutAStoreOrWhenItRefusesThePasswordStaysInTheFile) {
    const QVariantMap original = model({recorder("10.0.0.5", "pw-one")});
    QVLib::Testing::ScopedLogCapture log;
    QVariantMap saved = original;
    SavedPasswords::moveOut(saved, {}, nullptr);
    EXPECT_EQ(saved, original);

    MemoryStore locked;
    locked.refuseWrites = true;
    saved = original;
    SavedPasswords::moveOut(saved, {}, &locked);
    EXPECT_EQ(saved, original);
    EXPECT_TRUE(
        log.logged("a password could not be kept in the secret store; it stays in the settings file"));
}

TEST(SavedPasswords, APasswordTheStoreDidNotGiveIsNotLostByTheNextSave) {
    MemoryStore store;
    QVariantMap first = model({recorder("10.0.0.5", "pw-one"), recorder("10.0.0.7", "pw-gone")});
    SavedPasswords::moveOut(first, {}, &store);

    // This run's store is locked: the recorder loads without its password.
    store.refuseReads = true;
    QVLib::Testing::ScopedLogCapture log;
    QVariantMap loaded = first;
    SavedPasswords::putBack(loaded, &store);
    EXPECT_TRUE(log.logged("a saved password could not be read from the secret store"));
    EXPECT_EQ(clientsOf(loaded).value(0).toMap().value("12").toString(), "");
    EXPECT_FALSE(holdsText(loaded, SavedPasswords::keyOf(recorder("10.0.0.5", {}))));

    // Saved again with the second recorder removed: the first still names
    // its stored password, the second's is removed from the store.
    QVariantMap next = model({clientsOf(loaded).value(0)});
    SavedPasswords::moveOut(next, first, &store);
    store.refuseReads = false;
    EXPECT_EQ(store.secrets.size(), 1u);
    SavedPasswords::putBack(next, &store);
    EXPECT_EQ(clientsOf(next).value(0).toMap().value("12").toString(), "pw-one");
}

TEST(SavedPasswords, AMarkedPasswordWithoutAStoreLoadsWithoutTheMark) {
    MemoryStore store;
    QVariantMap saved = model({recorder("10.0.0.5", "pw-one")});
    SavedPasswords::moveOut(saved, {}, &store);
    QVLib::Testing::ScopedLogCapture log;
    SavedPasswords::putBack(saved, nullptr);
    EXPECT_TRUE(log.logged("a saved password is in the secret store, which this session does not offer"));
    EXPECT_FALSE(clientsOf(saved).value(0).toMap().contains(SavedPasswords::kStoreKey));
    // Nor does a save without a store drop the stored password's name.
    QVariantMap again = model({clientsOf(saved).value(0)});
    const QVariantMap previous =
        model({QVariantMap{{"16", "recorder"},
                           {"3", "10.0.0.5"},
                           {"9", "80"},
                           {"11", "admin"},
                           {SavedPasswords::kStoreKey, SavedPasswords::keyOf(recorder("10.0.0.5", {}))}}});
    SavedPasswords::moveOut(again, previous, nullptr);
    EXPECT_EQ(clientsOf(again).value(0).toMap().value(SavedPasswords::kStoreKey).toString(),
              SavedPasswords::keyOf(recorder("10.0.0.5", {})));
}

}  // namespace
