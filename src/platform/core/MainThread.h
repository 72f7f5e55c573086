// Hand-over of work to the main (GUI) thread. The call runs later, on the
// thread of the context object, and is dropped when the context has been
// destroyed by then, so a reply that arrives for a closed window or a
// finished request does nothing.
#pragma once

#include <functional>
#include <memory>

class QObject;

namespace Platform {

// Queues `call` to run on `context`'s thread; dropped when `context` is
// destroyed before it runs, or when `context` is null. Any thread.
void postTo(QObject* context, std::function<void()> call);

// Queues `call` on the main thread with the object `owner` points at, when
// that object still exists then (the weak reference locks at run time, not
// at posting). Any thread; needs a QCoreApplication.
template <class T, class F>
void postGuarded(std::weak_ptr<T> owner, F call);

// The application object (the main thread's context), or null before it is made.
QObject* mainContext();

template <class T, class F>
void postGuarded(std::weak_ptr<T> owner, F call) {
    postTo(mainContext(), [owner = std::move(owner), call = std::move(call)]() mutable {
        if (auto strong = owner.lock()) call(*strong);
    });
}

}  // namespace Platform
