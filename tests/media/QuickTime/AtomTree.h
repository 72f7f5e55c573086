// A test-side walker of QuickTime atoms, independent of the reader under test.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace QVTest {

inline uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

struct AtomNode {
    std::string path;  // "moov/trak/mdia", with a 1-based index for repeated trak atoms
    size_t offset = 0;
    uint32_t size = 0;
};

// Lists every atom of the file, depth first, descending into the containers
// of our layout (and into stsd and its sample entries).
inline void walkAtoms(const std::vector<uint8_t>& f, size_t begin, size_t end, const std::string& prefix,
                      std::vector<AtomNode>& out) {
    size_t pos = begin;
    int trakIndex = 0;
    while (pos + 8 <= end) {
        const uint32_t size = be32(&f[pos]);
        if (size < 8 || pos + size > end) return;
        std::string type(reinterpret_cast<const char*>(&f[pos + 4]), 4);
        if (type == "trak") type += std::to_string(++trakIndex);
        const std::string path = prefix.empty() ? type : prefix + "/" + type;
        out.push_back({path, pos, size});
        static const char* kContainers[] = {"moov", "mdia", "minf", "dinf", "stbl"};
        bool container = type.rfind("trak", 0) == 0;
        for (const char* c : kContainers) container = container || type == c;
        if (container) walkAtoms(f, pos + 8, pos + size, path, out);
        if (type == "dref" || type == "stsd") walkAtoms(f, pos + 16, pos + size, path, out);
        if (type == "avc1" || type == "jpeg") walkAtoms(f, pos + 86, pos + size, path, out);
        if (type == "tx3g") walkAtoms(f, pos + 46, pos + size, path, out);
        pos += size;
    }
}

inline std::vector<AtomNode> atomTree(const std::vector<uint8_t>& f) {
    std::vector<AtomNode> out;
    walkAtoms(f, 0, f.size(), "", out);
    return out;
}

inline const AtomNode* findAtom(const std::vector<AtomNode>& tree, const std::string& path) {
    for (const auto& a : tree)
        if (a.path == path) return &a;
    return nullptr;
}

}  // namespace QVTest
