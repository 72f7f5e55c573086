#include "server/streamers/ExportMemory.h"

namespace QVLib::HttpServer::Streamers {

void ExportMemory::notePeak(int64_t now) {
    int64_t peak = peak_.load();
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
}

bool ExportMemory::tryTake(int64_t bytes) {
    if (bytes <= 0) return true;
    int64_t held = held_.load();
    do {
        if (held + bytes > limit_) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes));
    notePeak(held + bytes);
    return true;
}

void ExportMemory::take(int64_t bytes) {
    if (bytes <= 0) return;
    notePeak(held_.fetch_add(bytes) + bytes);
}

void ExportMemory::give(int64_t bytes) {
    if (bytes > 0) held_.fetch_sub(bytes);
}

MemoryLease::~MemoryLease() {
    if (memory_) memory_->give(held_.load());
}

bool MemoryLease::tryTake(int64_t bytes) {
    if (bytes <= 0) return true;
    // One holder takes at a time (its worker), so the check and the take
    // need not be one step.
    if (held_.load() + bytes > limit_) return false;
    if (memory_ && !memory_->tryTake(bytes)) return false;
    held_.fetch_add(bytes);
    return true;
}

void MemoryLease::take(int64_t bytes) {
    if (bytes <= 0) return;
    if (memory_) memory_->take(bytes);
    held_.fetch_add(bytes);
}

void MemoryLease::give(int64_t bytes) {
    if (bytes <= 0) return;
    held_.fetch_sub(bytes);
    if (memory_) memory_->give(bytes);
}

}  // namespace QVLib::HttpServer::Streamers
