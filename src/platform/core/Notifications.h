// Notifications by name: one part of the viewer posts that something changed
// (a display switch, a theme) and every part that observes the name hears it,
// without either knowing the other. The program makes one for the viewer
// (its context) and hands it down. Main thread only.
#pragma once

#include <functional>

#include <QObject>
#include <QString>

namespace Platform {

class NotificationCenter final : public QObject {
    Q_OBJECT

  public:
    // Calls every observer of the name, in the order they began observing.
    // An observer may stop observing, or others, during the call.
    void post(const QString& name);

    // Calls `call` at each post of `name` until `context` is destroyed or the
    // returned connection is disconnected.
    QMetaObject::Connection observe(const QString& name, QObject* context, std::function<void()> call);

  signals:
    void posted(const QString& name);
};

}  // namespace Platform
