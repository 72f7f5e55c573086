#include "ui/import/settings/PropertyListCheck.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace Ui::Import {

namespace {

using Result = std::optional<std::string>;

Result cutShort() {
    return "the property list is cut short";
}
Result outside() {
    return "the property list points outside itself";
}
Result tooDeep() {
    return "the property list nests deeper than " + std::to_string(PropertyListCheck::kMaxDepth) + " levels";
}
Result tooMany() {
    return "the property list holds more than " + std::to_string(PropertyListCheck::kMaxNodes) + " values";
}
Result nul() {
    return "a text in the property list holds a NUL character";
}

// ---- Binary lists ("bplist00") ----

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr size_t kTrailerBytes = 32;

// Object types, the high nibble of an object's marker byte.
enum Type : uint8_t {
    kInteger = 0x1,
    kData = 0x4,
    kAscii = 0x5,
    kUtf16 = 0x6,
    kArray = 0xA,
    kSet = 0xC,
    kDict = 0xD,
};

uint64_t bigEndian(const uint8_t* p, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
}

class BinaryWalk {
  public:
    explicit BinaryWalk(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    Result run() {
        // The trailer: sizes of an offset and of a reference, the number of
        // objects, the top object and where the offset table starts.
        if (bytes_.size() < kBinaryMagic.size() + kTrailerBytes) return cutShort();
        const uint8_t* trailer = bytes_.data() + bytes_.size() - kTrailerBytes;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        objects_ = bigEndian(trailer + 8, 8);
        const uint64_t top = bigEndian(trailer + 16, 8);
        table_ = bigEndian(trailer + 24, 8);
        const uint64_t tableRoom = bytes_.size() - kTrailerBytes;
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return outside();
        if (table_ < kBinaryMagic.size() || table_ > tableRoom) return outside();
        if (objects_ == 0 || objects_ > (tableRoom - table_) / offsetSize_ || top >= objects_)
            return outside();

        if (Result refused = visit(top)) return refused;
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            if (frame.next == frame.count) {
                stack_.pop_back();
                continue;
            }
            const uint64_t ref = bigEndian(bytes_.data() + frame.refs + frame.next * refSize_, refSize_);
            ++frame.next;
            if (Result refused = visit(ref)) return refused;
        }
        return std::nullopt;
    }

  private:
    // A container whose references are being walked.
    struct Frame {
        uint64_t refs;  // where its references start
        uint64_t count;
        uint64_t next = 0;
    };

    // Checks one object, once per reference to it, as libplist builds it;
    // a container is pushed for its references to be walked.
    Result visit(uint64_t index) {
        if (index >= objects_) return outside();
        if (++nodes_ > PropertyListCheck::kMaxNodes) return tooMany();
        const uint64_t at = bigEndian(bytes_.data() + table_ + index * offsetSize_, offsetSize_);
        // Objects lie between the header and the offset table.
        if (at < kBinaryMagic.size() || at >= table_) return outside();
        const uint8_t marker = bytes_[at];
        const uint8_t type = marker >> 4;
        if (type != kData && type != kAscii && type != kUtf16 && type != kArray && type != kSet &&
            type != kDict)
            return std::nullopt;  // fixed-size values: nothing libplist trusts

        uint64_t pos = at + 1;
        uint64_t length = marker & 0x0F;
        if (length == 0x0F) {
            // A longer length follows as an integer object of 1, 2, 4 or 8 bytes.
            if (pos >= table_) return cutShort();
            const uint8_t lengthMarker = bytes_[pos];
            const size_t lengthBytes = size_t{1} << (lengthMarker & 0x0F);
            if ((lengthMarker >> 4) != kInteger || lengthBytes > 8) return outside();
            if (lengthBytes > table_ - pos - 1) return cutShort();
            length = bigEndian(bytes_.data() + pos + 1, lengthBytes);
            pos += 1 + lengthBytes;
        }
        const uint64_t room = table_ - pos;
        const uint8_t* body = bytes_.data() + pos;
        switch (type) {
            case kData:
                return length > room ? cutShort() : std::nullopt;
            case kAscii:
                if (length > room) return cutShort();
                return std::memchr(body, 0, length) != nullptr ? nul() : std::nullopt;
            case kUtf16:
                if (length > room / 2) return cutShort();
                for (uint64_t i = 0; i < length; ++i)
                    if (body[2 * i] == 0 && body[2 * i + 1] == 0) return nul();
                return std::nullopt;
            default: {
                // Arrays and sets hold `length` references, dictionaries
                // `length` keys and then `length` values.
                const uint64_t refs = type == kDict ? 2 * length : length;
                if (length > room / refSize_ || refs > room / refSize_) return cutShort();
                if (stack_.size() >= PropertyListCheck::kMaxDepth) return tooDeep();
                stack_.push_back({pos, refs});
                return std::nullopt;
            }
        }
    }

    std::span<const uint8_t> bytes_;
    size_t offsetSize_ = 0;
    size_t refSize_ = 0;
    uint64_t objects_ = 0;
    uint64_t table_ = 0;
    uint64_t nodes_ = 0;
    std::vector<Frame> stack_;
};

// ---- XML lists ----

class XmlScan {
  public:
    explicit XmlScan(std::span<const uint8_t> bytes)
        : text_(reinterpret_cast<const char*>(bytes.data()), bytes.size()) {}

    Result run() {
        // A NUL byte is no XML character at all.
        if (text_.find('\0') != std::string_view::npos) return nul();
        if (Result refused = characterReferences()) return refused;
        return elements();
    }

  private:
    // "&#0;" or "&#x0;" would put a NUL character into a text.
    Result characterReferences() const {
        for (size_t at = text_.find("&#"); at != std::string_view::npos; at = text_.find("&#", at + 2)) {
            size_t i = at + 2;
            const bool hex = i < text_.size() && (text_[i] == 'x' || text_[i] == 'X');
            if (hex) ++i;
            bool nonZero = false;
            bool digits = false;
            for (; i < text_.size(); ++i) {
                const char c = text_[i];
                const bool digit =
                    (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
                if (!digit) break;
                digits = true;
                nonZero = nonZero || c != '0';
            }
            if (digits && !nonZero && i < text_.size() && text_[i] == ';') return nul();
        }
        return std::nullopt;
    }

    // The nesting of elements; comments, processing instructions, CDATA
    // sections and the document type declaration are passed over.
    Result elements() const {
        size_t depth = 0;
        size_t count = 0;
        size_t at = text_.find('<');
        while (at != std::string_view::npos) {
            const std::string_view rest = text_.substr(at);
            size_t end = std::string_view::npos;
            if (rest.starts_with("<!--")) {
                end = skipPast(at + 4, "-->");
            } else if (rest.starts_with("<![CDATA[")) {
                end = skipPast(at + 9, "]]>");
            } else if (rest.starts_with("<?")) {
                end = skipPast(at + 2, "?>");
            } else if (rest.starts_with("<!")) {
                end = tagEnd(at + 2);
            } else if (rest.starts_with("</")) {
                end = tagEnd(at + 2);
                if (depth > 0) --depth;
            } else {
                end = tagEnd(at + 1);
                if (end == std::string_view::npos) return cutShort();
                if (++count > PropertyListCheck::kMaxNodes) return tooMany();
                const bool empty = text_[end - 2] == '/';
                if (!empty && ++depth > PropertyListCheck::kMaxDepth) return tooDeep();
            }
            if (end == std::string_view::npos) return cutShort();
            at = text_.find('<', end);
        }
        return std::nullopt;
    }

    // Just past the first `close` from `from`, or npos.
    size_t skipPast(size_t from, std::string_view close) const {
        const size_t found = text_.find(close, from);
        return found == std::string_view::npos ? found : found + close.size();
    }
    // Just past the '>' that ends a tag or a declaration, quoted texts and a
    // declaration's internal subset ("[...]") passed over, or npos.
    size_t tagEnd(size_t from) const {
        char quote = 0;
        int brackets = 0;
        for (size_t i = from; i < text_.size(); ++i) {
            const char c = text_[i];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                if (brackets > 0) --brackets;
            } else if (c == '>' && brackets == 0) {
                return i + 1;
            }
        }
        return std::string_view::npos;
    }

    std::string_view text_;
};

}  // namespace

std::optional<std::string> PropertyListCheck::check(std::span<const uint8_t> bytes, std::size_t maxBytes) {
    if (bytes.empty()) return "the property list is empty";
    if (bytes.size() > maxBytes)
        return "the property list is larger than " + std::to_string(maxBytes) + " bytes";
    const bool binary = bytes.size() >= kBinaryMagic.size() &&
                        std::equal(kBinaryMagic.begin(), kBinaryMagic.end(), bytes.begin());
    return binary ? BinaryWalk(bytes).run() : XmlScan(bytes).run();
}

}  // namespace Ui::Import
