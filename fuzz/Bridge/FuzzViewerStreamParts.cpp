// The viewer's readers of a recorder's stream parts on arbitrary bytes: the
// header part, then sample parts one after another as a caller steps
// through its buffer. Checks: nothing is read outside the buffer
// (AddressSanitizer), no step uses more bytes than it was given, and a step
// that uses nothing ends the walk (a caller would wait for more data).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Bitstream/QuietLog.h"
#include "bridge/loaders/QVUrlLoaderStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Bridge::QVUrlLoaderStream;
    const int length = static_cast<int>(size > 1 << 20 ? 1 << 20 : size);
    std::string boundary;
    const QVLib::MediaTypePtr mediaType = QVUrlLoaderStream::parseHeaders(data, length, boundary);
    if (boundary.size() > QVUrlLoaderStream::kMaxBoundary) std::abort();

    int at = 0;
    while (at < length) {
        int used = -1;
        const QVLib::AutoVideoSample sample =
            QVUrlLoaderStream::parseH264Sample(data + at, length - at, used, mediaType.get());
        if (used < 0 || used > length - at) std::abort();
        if (sample && used == 0) std::abort();
        if (used == 0) break;
        at += used;
    }
    return 0;
}
