// The viewer's user defaults: QSettings in an INI file, by default
// $XDG_CONFIG_HOME/<organisation>/<application>.conf (~/.config when unset);
// tests open a file of their own in a temporary folder. The file is its
// owner's alone (mode 0600 in a folder made 0700): it may hold passwords.
#pragma once

#include <memory>

#include <QString>
#include <QVariant>

class QSettings;

namespace Platform {

class Settings {
  public:
    // The user's settings file of this application (QCoreApplication's
    // organisation and application names).
    static std::unique_ptr<Settings> openUserDefaults();
    // The settings in `path` (an INI file; made on the first write).
    explicit Settings(const QString& path);
    ~Settings();

    QVariant value(const QString& key, const QVariant& fallback = {}) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    bool contains(const QString& key) const;
    // Writes pending changes; false when the file could not be written.
    bool sync();
    QString fileName() const;

  private:
    explicit Settings(std::unique_ptr<QSettings> settings);
    std::unique_ptr<QSettings> settings_;
    bool private_ = false;  // the file was made (or set) owner-only
};

}  // namespace Platform
