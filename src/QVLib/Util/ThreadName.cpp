#include "QVLib/Util/ThreadName.h"

#include <pthread.h>

#include <cstring>

namespace QVLib {

void nameThisThread(const char* name) noexcept {
    if (name == nullptr) return;
    char cut[kMaxThreadNameBytes + 1] = {};
    std::strncpy(cut, name, kMaxThreadNameBytes);
    (void)::pthread_setname_np(::pthread_self(), cut);
}

std::string currentThreadName() {
    char name[kMaxThreadNameBytes + 1] = {};
    if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) return {};
    return name;
}

}  // namespace QVLib
