#include "platform/secrets/SecretService.h"

#include <libsecret/secret.h>

#include <QByteArray>

namespace Platform {

namespace {

constexpr const char* kScopeAttribute = "scope";
constexpr const char* kKeyAttribute = "key";

// The message of a GLib error, which it frees.
QString takeMessage(GError* error) {
    QString message = error != nullptr && error->message != nullptr ? QString::fromUtf8(error->message)
                                                                    : QStringLiteral("unknown error");
    if (error != nullptr) g_error_free(error);
    return message;
}

class SecretServiceStore final : public SecretStore {
  public:
    SecretServiceStore(std::string schemaName, const QString& scope)
        : schemaName_(std::move(schemaName)), scope_(scope.toUtf8()) {
        schema_.name = schemaName_.c_str();
        schema_.flags = SECRET_SCHEMA_NONE;
        schema_.attributes[0] = {kScopeAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema_.attributes[1] = {kKeyAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema_.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    }

    bool store(const QString& key, const QString& label, const QString& secret, QString& error) override {
        const QByteArray keyText = key.toUtf8();
        const QByteArray labelText = label.toUtf8();
        QByteArray secretText = secret.toUtf8();
        GError* failure = nullptr;
        const gboolean stored = secret_password_store_sync(
            &schema_, SECRET_COLLECTION_DEFAULT, labelText.constData(), secretText.constData(), nullptr,
            &failure, kScopeAttribute, scope_.constData(), kKeyAttribute, keyText.constData(), nullptr);
        secretText.fill('\0');
        if (stored && failure == nullptr) return true;
        error = takeMessage(failure);
        return false;
    }

    std::optional<QString> lookup(const QString& key, QString& error) override {
        const QByteArray keyText = key.toUtf8();
        GError* failure = nullptr;
        gchar* found =
            secret_password_lookup_sync(&schema_, nullptr, &failure, kScopeAttribute, scope_.constData(),
                                        kKeyAttribute, keyText.constData(), nullptr);
        if (failure != nullptr) {
            if (found != nullptr) secret_password_free(found);
            error = takeMessage(failure);
            return std::nullopt;
        }
        if (found == nullptr) return std::nullopt;
        QString secret = QString::fromUtf8(found);
        // The library's copy is wiped as it is freed.
        secret_password_free(found);
        return secret;
    }

    bool remove(const QString& key, QString& error) override {
        const QByteArray keyText = key.toUtf8();
        GError* failure = nullptr;
        // False without an error when there was nothing to remove.
        secret_password_clear_sync(&schema_, nullptr, &failure, kScopeAttribute, scope_.constData(),
                                   kKeyAttribute, keyText.constData(), nullptr);
        if (failure == nullptr) return true;
        error = takeMessage(failure);
        return false;
    }

  private:
    std::string schemaName_;  // the schema points into it
    QByteArray scope_;
    SecretSchema schema_{};
};

}  // namespace

std::unique_ptr<SecretStore> openSecretService(const std::string& schemaName, const QString& scope,
                                               QString& error) {
    // Opening a session is a real exchange with the service: a session bus
    // without one (or without a bus) fails here rather than at the first
    // password.
    GError* failure = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &failure);
    if (service == nullptr || failure != nullptr) {
        if (service != nullptr) g_object_unref(service);
        error = takeMessage(failure);
        return nullptr;
    }
    g_object_unref(service);
    return std::make_unique<SecretServiceStore>(schemaName, scope);
}

}  // namespace Platform
