#include "platform/core/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace Platform {

void postTo(QObject* context, std::function<void()> call) {
    if (context == nullptr || !call) return;
    // Qt drops a queued functor whose context object is gone: the event is
    // posted to the object and destroyed with it.
    QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
}

QObject* mainContext() {
    return QCoreApplication::instance();
}

}  // namespace Platform
