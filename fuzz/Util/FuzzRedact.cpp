// redact on arbitrary text: never crashes and never lets a registered secret
// through, neither as written nor percent-encoded.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QVLib/Util/Redact.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string kSecret = "47127_5ecret70ken";
    static const bool registered = (QVLib::Util::registerSecret(kSecret), true);
    (void)registered;

    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string out = QVLib::Util::redact(text);
    if (out.find(kSecret) != std::string::npos) std::abort();
    if (QVLib::Util::redactSecret(out, kSecret) != out) std::abort();
    return 0;
}
