#include "platform/core/Notifications.h"

namespace Platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: observers may outlive the static objects at exit.
    static auto* const center = new NotificationCenter;
    return *center;
}

void NotificationCenter::post(const QString& name) {
    emit posted(name);
}

QMetaObject::Connection NotificationCenter::observe(const QString& name, QObject* context,
                                                    std::function<void()> call) {
    return connect(this, &NotificationCenter::posted, context,
                   [name, call = std::move(call)](const QString& postedName) {
                       if (postedName == name) call();
                   });
}

}  // namespace Platform
