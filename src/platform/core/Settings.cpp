#include "platform/core/Settings.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>

namespace Platform {

std::unique_ptr<Settings> Settings::openUserDefaults() {
    // QStandardPaths follows XDG_CONFIG_HOME; QSettings' own user path would
    // not move with it once read.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QString organisation = QCoreApplication::organizationName();
    if (organisation.isEmpty()) organisation = QCoreApplication::applicationName();
    const QString path = folder + "/" + organisation + "/" + QCoreApplication::applicationName() + ".conf";
    return std::unique_ptr<Settings>(new Settings(path));
}

Settings::Settings(const QString& path)
    : settings_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {}

Settings::Settings(std::unique_ptr<QSettings> settings) : settings_(std::move(settings)) {}

Settings::~Settings() = default;

QVariant Settings::value(const QString& key, const QVariant& fallback) const {
    return settings_->value(key, fallback);
}

void Settings::setValue(const QString& key, const QVariant& value) {
    settings_->setValue(key, value);
}

void Settings::remove(const QString& key) {
    settings_->remove(key);
}

bool Settings::contains(const QString& key) const {
    return settings_->contains(key);
}

bool Settings::sync() {
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

QString Settings::fileName() const {
    return settings_->fileName();
}

}  // namespace Platform
