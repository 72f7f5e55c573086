#include "platform/core/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"

namespace Platform {

namespace {

// The file may hold a saved server's credentials: it is made for its owner
// alone (folder 0700, file 0600) before QSettings first writes it, and
// QSettings' atomic rewrite keeps the mode of the file it replaces.
void makePrivateFile(const QString& path) {
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    ::chmod(name.constData(), 0600);
}

}  // namespace

std::unique_ptr<Settings> Settings::openUserDefaults() {
    // QStandardPaths follows XDG_CONFIG_HOME; QSettings' own user path would
    // not move with it once read.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QString organisation = QCoreApplication::organizationName();
    if (organisation.isEmpty()) organisation = QCoreApplication::applicationName();
    const QString path = folder + "/" + organisation + "/" + QCoreApplication::applicationName() + ".conf";
    return std::unique_ptr<Settings>(new Settings(path));
}

Settings::Settings(const QString& path) : settings_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {
    // QSettings never writes over a file it could not read, so a damaged
    // file would keep every later change from being saved: it is set aside
    // (kept for a look) and the settings start from their defaults.
    if (settings_->status() != QSettings::FormatError) return;
    const QString aside = path + ".damaged";
    QFile::remove(aside);
    const bool moved = QFile::rename(path, aside);
    QVLib::logWarning(QVLib::LogTag::Platform, __FILE__, __LINE__,
                      "the settings file is damaged; starting from defaults",
                      (moved ? aside : path).toStdString());
    if (!moved) QFile::remove(path);
    settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
}

Settings::Settings(std::unique_ptr<QSettings> settings) : settings_(std::move(settings)) {}

Settings::~Settings() = default;

QVariant Settings::value(const QString& key, const QVariant& fallback) const {
    return settings_->value(key, fallback);
}

void Settings::setValue(const QString& key, const QVariant& value) {
    if (!private_) {
        makePrivateFile(settings_->fileName());
        private_ = true;
    }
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
