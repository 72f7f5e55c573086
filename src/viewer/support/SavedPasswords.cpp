#include "viewer/support/SavedPasswords.h"

#include <functional>
#include <set>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "platform/core/SecretStore.h"

namespace Viewer {

namespace {

using QVLib::ParamName;

QString paramKey(ParamName id) {
    return QString::number(static_cast<int>(id));
}

// Calls `visit` on every dictionary inside `value`, outer ones first, and
// gives back the value with the changes `visit` made.
QVariant walk(QVariant value, const std::function<void(QVariantMap&)>& visit) {
    if (value.typeId() == QMetaType::QVariantMap) {
        QVariantMap dict = value.toMap();
        visit(dict);
        for (auto it = dict.begin(); it != dict.end(); ++it) it.value() = walk(it.value(), visit);
        return dict;
    }
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        for (QVariant& element : list) element = walk(element, visit);
        return list;
    }
    return value;
}

void walkModel(QVariantMap& model, const std::function<void(QVariantMap&)>& visit) {
    model = walk(model, visit).toMap();
}

std::set<QString> storeKeysIn(const QVariantMap& model) {
    std::set<QString> keys;
    QVariantMap copy = model;
    walkModel(copy, [&](QVariantMap& dict) {
        const QString key = dict.value(SavedPasswords::kStoreKey).toString();
        if (!key.isEmpty()) keys.insert(key);
    });
    return keys;
}

void logFailure(QVLib::LogLevel level, const char* what, const QString& label, const QString& error) {
    QVLib::logAt(level, QVLib::LogTag::Viewer, __FILE__, __LINE__, what,
                 (label + (error.isEmpty() ? "" : ": " + error)).toStdString());
}

}  // namespace

QString SavedPasswords::keyOf(const QVariantMap& dict) {
    return dict.value(paramKey(ParamName::DeviceType)).toString() + " " + labelOf(dict);
}

QString SavedPasswords::labelOf(const QVariantMap& dict) {
    return dict.value(paramKey(ParamName::UserName)).toString() + "@" +
           dict.value(paramKey(ParamName::Address)).toString() + ":" +
           dict.value(paramKey(ParamName::Port)).toString();
}

void SavedPasswords::moveOut(QVariantMap& model, const QVariantMap& previous, Platform::SecretStore* store) {
    const QString passwordKey = paramKey(ParamName::Password);
    const std::set<QString> previousKeys = storeKeysIn(previous);
    std::set<QString> used;
    walkModel(model, [&](QVariantMap& dict) {
        dict.remove(kStoreKey);
        // Only a Container's parameters: other dictionaries of the model
        // may use number keys of their own.
        if (!dict.contains(paramKey(ParamName::DeviceType))) return;
        const QString password = dict.value(passwordKey).toString();
        const QString base = keyOf(dict);
        if (password.isEmpty()) {
            // Not read from the store in this run: the stored one stays
            // named, under the first of its keys still free.
            QString key = base;
            for (int n = 2; used.count(key) != 0 && previousKeys.count(key) != 0; ++n)
                key = base + " #" + QString::number(n);
            if (previousKeys.count(key) != 0 && used.count(key) == 0) {
                used.insert(key);
                dict.remove(passwordKey);
                dict.insert(kStoreKey, key);
            }
            return;
        }
        if (store == nullptr) return;
        // Two dictionaries alike (the same recorder twice) get keys of their own.
        QString key = base;
        for (int n = 2; used.count(key) != 0; ++n) key = base + " #" + QString::number(n);
        used.insert(key);
        QString error;
        if (!store->store(key, labelOf(dict), password, error)) {
            logFailure(QVLib::LogLevel::Warning,
                       "a password could not be kept in the secret store; it stays in the settings file",
                       labelOf(dict), error);
            return;
        }
        dict.remove(passwordKey);
        dict.insert(kStoreKey, key);
    });
    if (store == nullptr) return;
    for (const QString& key : previousKeys) {
        if (used.count(key) != 0) continue;
        QString error;
        if (!store->remove(key, error))
            logFailure(QVLib::LogLevel::Warning,
                       "a password no longer used could not be removed from the secret store", key, error);
    }
}

bool SavedPasswords::holdsPasswords(const QVariantMap& model) {
    const QString passwordKey = paramKey(ParamName::Password);
    bool holds = false;
    QVariantMap copy = model;
    walkModel(copy, [&](QVariantMap& dict) {
        if (dict.contains(paramKey(ParamName::DeviceType)) && !dict.value(passwordKey).toString().isEmpty())
            holds = true;
    });
    return holds;
}

void SavedPasswords::putBack(QVariantMap& model, Platform::SecretStore* store) {
    const QString passwordKey = paramKey(ParamName::Password);
    walkModel(model, [&](QVariantMap& dict) {
        if (!dict.contains(kStoreKey)) return;
        const QString key = dict.take(kStoreKey).toString();
        if (!dict.value(passwordKey).toString().isEmpty()) return;
        if (store == nullptr) {
            logFailure(QVLib::LogLevel::Error,
                       "a saved password is in the secret store, which this session does not offer",
                       labelOf(dict), {});
            return;
        }
        QString error;
        if (const std::optional<QString> password = store->lookup(key, error)) {
            dict.insert(passwordKey, *password);
        } else {
            logFailure(QVLib::LogLevel::Error,
                       error.isEmpty() ? "a saved password is missing from the secret store"
                                       : "a saved password could not be read from the secret store",
                       labelOf(dict), error);
        }
    });
}

}  // namespace Viewer
