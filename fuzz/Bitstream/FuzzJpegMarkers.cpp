// JPEG segment walkers over the input, and header synthesis with arguments
// taken from its first bytes into an area of exactly getHeaderSize bytes.
#include <cstdint>
#include <vector>

#include "QuietLog.h"
#include "QVLib/Bitstream/Jpeg.h"

namespace Jpeg = QVLib::Codecs::Video::Jpeg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exactly sized copy, so that AddressSanitizer sees any over-read.
    const std::vector<uint8_t> input(data, data + size);
    const uint8_t* begin = input.empty() ? nullptr : input.data();

    const uint8_t* start = nullptr;
    const uint8_t* end = nullptr;
    if (Jpeg::findImage(begin, input.size(), &start, &end)) {
        if (start < begin || end > begin + input.size() || end - start < 4) __builtin_trap();
        if (start[0] != 0xFF || start[1] != 0xD8 || end[-2] != 0xFF || end[-1] != 0xD9) __builtin_trap();
    }
    int width = 0;
    int height = 0;
    if (Jpeg::getImageSize(begin, input.size(), &width, &height)) {
        if (width < 0 || width > 65535 || height < 0 || height > 65535) __builtin_trap();
    }

    if (size >= 5) {
        const int type = data[0] & 1;
        const int tablesLength = ((data[1] << 8) | data[2]) % 1024;
        const int restartInterval = (data[3] << 8) | data[4];
        std::vector<uint8_t> tables(static_cast<size_t>(tablesLength));
        for (size_t i = 0; i < tables.size() && 5 + i < size; ++i) tables[i] = data[5 + i];
        std::vector<uint8_t> header(static_cast<size_t>(Jpeg::getHeaderSize(tablesLength, restartInterval)));
        Jpeg::makeHeaders(header.data(), type, width, height, tables.data(), tablesLength, restartInterval);
        if (header[0] != 0xFF || header[1] != 0xD8 || header[header.size() - 14] != 0xFF ||
            header[header.size() - 13] != 0xDA)
            __builtin_trap();
        uint8_t quant[Jpeg::kQuantTablesSize];
        Jpeg::makeQuantTables(quant, static_cast<int8_t>(data[0]));
    }
    return 0;
}
