// Property lists for the import's tests: the stored fixtures, and lists
// built byte by byte (binary lists with 4-byte offsets and references, XML
// nestings), each as large as a case needs (a file nested 200,000 levels
// deep is made, not stored).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace QVTest::Plist {

using Bytes = std::vector<uint8_t>;

// A file of the test data's "import" folder.
inline Bytes fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(QV_TEST_DATA) / "import" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void appendBigEndian(Bytes& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// An object's marker with its length: in the low nibble below 15, else as
// an integer object that follows.
inline Bytes marker(uint8_t type, uint64_t length) {
    Bytes out;
    if (length < 15) {
        out.push_back(static_cast<uint8_t>(type << 4 | length));
    } else {
        out.push_back(static_cast<uint8_t>(type << 4 | 0x0F));
        out.push_back(0x13);  // an integer of 8 bytes
        appendBigEndian(out, length, 8);
    }
    return out;
}

inline Bytes array(const std::vector<uint32_t>& refs) {
    Bytes out = marker(0xA, refs.size());
    for (const uint32_t ref : refs) appendBigEndian(out, ref, 4);
    return out;
}

// keys and values are references.
inline Bytes dict(const std::vector<uint32_t>& keys, const std::vector<uint32_t>& values) {
    Bytes out = marker(0xD, keys.size());
    for (const uint32_t ref : keys) appendBigEndian(out, ref, 4);
    for (const uint32_t ref : values) appendBigEndian(out, ref, 4);
    return out;
}

inline Bytes ascii(const std::string& text) {
    Bytes out = marker(0x5, text.size());
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

inline Bytes utf16(const std::u16string& text) {
    Bytes out = marker(0x6, text.size());
    for (const char16_t unit : text) appendBigEndian(out, unit, 2);
    return out;
}

inline Bytes data(const Bytes& bytes) {
    Bytes out = marker(0x4, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// The whole file: header, the objects, their offsets and the trailer; the
// object at `top` is the root.
inline Bytes binary(const std::vector<Bytes>& objects, uint64_t top = 0) {
    Bytes out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint64_t> offsets;
    for (const Bytes& object : objects) {
        offsets.push_back(out.size());
        out.insert(out.end(), object.begin(), object.end());
    }
    const uint64_t table = out.size();
    for (const uint64_t offset : offsets) appendBigEndian(out, offset, 4);
    out.insert(out.end(), 6, 0);
    out.push_back(4);  // offset size
    out.push_back(4);  // reference size
    appendBigEndian(out, objects.size(), 8);
    appendBigEndian(out, top, 8);
    appendBigEndian(out, table, 8);
    return out;
}

// Arrays nested `levels` deep, the innermost empty.
inline Bytes nestedBinary(uint32_t levels) {
    std::vector<Bytes> objects;
    for (uint32_t i = 0; i + 1 < levels; ++i) objects.push_back(array({i + 1}));
    objects.push_back(array({}));
    return binary(objects);
}

// Arrays `levels` deep that each hold the next one twice, over a "false":
// 2^(levels + 1) - 1 nodes once every reference is followed.
inline Bytes sharedBinary(uint32_t levels) {
    std::vector<Bytes> objects;
    for (uint32_t i = 0; i < levels; ++i) objects.push_back(array({i + 1, i + 1}));
    objects.push_back({0x08});
    return binary(objects);
}

// "<plist>" around arrays, `levels` elements deep in all.
inline Bytes nestedXml(size_t levels) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    text.reserve(levels * 15 + 100);
    for (size_t i = 1; i < levels; ++i) text += "<array>";
    for (size_t i = 1; i < levels; ++i) text += "</array>";
    text += "</plist>\n";
    return {text.begin(), text.end()};
}

inline Bytes xml(const std::string& body) {
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
    return {text.begin(), text.end()};
}

// A preferences file (binary) whose "Manager0.10" holds the given bytes.
inline Bytes preferencesHolding(const Bytes& archive) {
    return binary({dict({1}, {2}), ascii("Manager0.10"), data(archive)});
}

}  // namespace QVTest::Plist
