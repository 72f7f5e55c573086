// Base64 both ways: decoding never crashes, and whatever decodes encodes and
// decodes back to the same bytes; any bytes survive encode then decode.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "QVLib/Util/StringUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::vector<uint8_t> decoded = QVLib::base64Decode(text);
    if (!decoded.empty()) {
        if (decoded.size() > size) std::abort();
        const std::string again = QVLib::base64Encode(decoded.data(), decoded.size());
        if (QVLib::base64Decode(again) != decoded) std::abort();
    }

    const std::string encoded = QVLib::base64Encode(data, size);
    if (encoded.size() != (size + 2) / 3 * 4) std::abort();
    const std::vector<uint8_t> back = QVLib::base64Decode(encoded);
    if (back.size() != size || (size && !std::equal(back.begin(), back.end(), data))) std::abort();
    return 0;
}
