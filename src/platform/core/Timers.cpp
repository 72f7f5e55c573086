#include "platform/core/Timers.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <unordered_map>

namespace Platform {

struct QtTimerService::Impl {
    QPointer<QObject> context;
    std::unordered_map<TimerId, QPointer<QTimer>> timers;
    TimerId next = 1;
    std::shared_ptr<QVLib::IClock> clock;
};

QtTimerService::QtTimerService(std::shared_ptr<QVLib::IClock> clock, QObject* context)
    : impl_(std::make_unique<Impl>()) {
    impl_->clock = std::move(clock);
    impl_->context = context != nullptr ? context : QCoreApplication::instance();
}

QtTimerService::~QtTimerService() {
    for (auto& [id, timer] : impl_->timers) delete timer.data();
}

TimerId QtTimerService::start(std::chrono::milliseconds delay, std::function<void()> call) {
    const TimerId id = impl_->next++;
    if (impl_->context == nullptr) return id;  // no thread to run on: the call is dropped
    auto* timer = new QTimer(impl_->context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    Impl* impl = impl_.get();
    QObject::connect(timer, &QTimer::timeout, timer, [impl, id, timer, call = std::move(call)]() {
        impl->timers.erase(id);
        timer->deleteLater();
        call();
    });
    impl_->timers.emplace(id, timer);
    timer->start(std::max(delay, std::chrono::milliseconds(0)));
    return id;
}

void QtTimerService::cancel(TimerId id) {
    auto it = impl_->timers.find(id);
    if (it == impl_->timers.end()) return;
    if (it->second) {
        it->second->stop();
        it->second->deleteLater();
    }
    impl_->timers.erase(it);
}

const QVLib::IClock& QtTimerService::clock() const {
    return *impl_->clock;
}

ManualTimerService::ManualTimerService(std::shared_ptr<QVLib::ManualClock> clock)
    : clock_(std::move(clock)) {}

TimerId ManualTimerService::start(std::chrono::milliseconds delay, std::function<void()> call) {
    const TimerId id = next_++;
    const Due due{clock_->monotonicNow() + std::max(delay, std::chrono::milliseconds(0)), id};
    pending_.emplace(due, std::move(call));
    byId_.emplace(id, due);
    return id;
}

void ManualTimerService::cancel(TimerId id) {
    auto it = byId_.find(id);
    if (it == byId_.end()) return;
    pending_.erase(it->second);
    byId_.erase(it);
}

void ManualTimerService::advance(std::chrono::milliseconds span) {
    const auto end = clock_->monotonicNow() + span;
    while (!pending_.empty() && pending_.begin()->first.first <= end) {
        auto first = pending_.begin();
        const auto when = first->first.first;
        std::function<void()> call = std::move(first->second);
        byId_.erase(first->first.second);
        pending_.erase(first);
        if (when > clock_->monotonicNow()) clock_->advance(when - clock_->monotonicNow());
        call();
    }
    if (end > clock_->monotonicNow()) clock_->advance(end - clock_->monotonicNow());
}

void DelayedCall::start(std::chrono::milliseconds delay, std::function<void()> call) {
    cancel();
    // The generation tells the call whether it is still the pending one when
    // it runs, so pending() turns false before the call body runs.
    const TimerId generation = ++*generation_;
    std::weak_ptr<TimerId> current = generation_;
    id_ = timers_.start(delay, [this, current, generation, call = std::move(call)]() {
        auto alive = current.lock();
        if (!alive || *alive != generation) return;
        id_ = 0;
        call();
    });
}

void DelayedCall::cancel() {
    if (id_ == 0) return;
    timers_.cancel(id_);
    id_ = 0;
    ++*generation_;
}

}  // namespace Platform
