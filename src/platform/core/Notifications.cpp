#include "platform/core/Notifications.h"

namespace Platform {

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
