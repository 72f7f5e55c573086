// The search for the blank line that ends a header block (HTTP, RTSP, a
// multipart part). One routine serves QVLib::findHeaderEnd and the HTTP
// response parser, which also wants the line ends it passes on the way.
// Stateless; any thread.
#pragma once

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace QVLib::detail {

// The first byte in [p, end) that is CR, LF or NUL; end when there is none.
// Head lines are mostly text without any of the three, so they are skipped 16
// bytes at a time where the CPU allows.
inline const char* findBreakOrNul(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128();
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, nul));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    while (p < end && *p != '\r' && *p != '\n' && *p != '\0') ++p;
    return p;
}

// The offsets of the CR, LF and NUL bytes of a range, one after the other.
// Head lines are mostly text without any of the three, so each 16-byte block
// is looked at once, whatever the number of line breaks in it.
class LineBreakScanner {
  public:
    LineBreakScanner(const char* data, std::size_t count) : data_(data), count_(count) {}

    // The first CR, LF or NUL at or after `from`; the range's size when none.
    std::size_t next(std::size_t from) {
        while (from < count_) {
            const std::size_t block = from & ~static_cast<std::size_t>(kBlock - 1);
            if (block != blockStart_) load(block);
            const unsigned mask = mask_ >> (from - block);
            if (mask != 0) return from + static_cast<std::size_t>(__builtin_ctz(mask));
            from = block + kBlock;
        }
        return count_;
    }

  private:
    static constexpr std::size_t kBlock = 16;

    void load(std::size_t block) {
        blockStart_ = block;
        const char* p = data_ + block;
#if defined(__SSE2__)
        if (count_ - block >= kBlock) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i hit = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                _mm_cmpeq_epi8(v, _mm_setzero_si128()));
            mask_ = static_cast<unsigned>(_mm_movemask_epi8(hit));
            return;
        }
#endif
        mask_ = 0;
        const std::size_t n = std::min(kBlock, count_ - block);
        for (std::size_t i = 0; i < n; ++i)
            if (p[i] == '\r' || p[i] == '\n' || p[i] == '\0') mask_ |= 1u << i;
    }

    const char* data_;
    std::size_t count_;
    std::size_t blockStart_ = static_cast<std::size_t>(-1);
    unsigned mask_ = 0;
};

// The blank line that ends a header block within [data, data + count): LF LF,
// LF CR LF, LF CR, CR LF LF, CR LF CR LF, CR LF CR, CR CR LF or CR CR.
// Returns the position of its first line-break byte and stores the first byte
// after it in `*bodyStart` (when given); null when there is none yet, when a
// NUL byte comes first (`nulFound` then tells so: no header block holds one),
// or when telling the form apart needs a byte beyond the range. Every line
// break before the blank line is passed to `onLineEnd` as an offset.
template <class OnLineEnd>
const char* scanHeaderEnd(const char* data, std::size_t count, const char** bodyStart, bool& nulFound,
                          OnLineEnd&& onLineEnd) {
    nulFound = false;
    if (data == nullptr) return nullptr;
    LineBreakScanner scanner(data, count);
    for (std::size_t i = scanner.next(0); i < count;) {
        if (data[i] == '\0') {
            nulFound = true;
            return nullptr;
        }
        // The first line break is LF, CR LF or a lone CR; the blank line ends
        // with a second one right after it. When the form depends on a byte
        // beyond the range, the caller must wait for more.
        if (i + 1 >= count) return nullptr;
        const std::size_t second = data[i] == '\r' && data[i + 1] == '\n' ? i + 2 : i + 1;
        if (second >= count) return nullptr;
        std::size_t body = 0;
        if (data[second] == '\n') {
            body = second + 1;
        } else if (data[second] == '\r') {
            if (second + 1 >= count) return nullptr;
            body = data[second + 1] == '\n' ? second + 2 : second + 1;
        }
        if (body != 0) {
            if (bodyStart != nullptr) *bodyStart = data + body;
            return data + i;
        }
        // The end of a line. The LF of a CR LF cannot begin the blank line
        // when its CR did not: both see the same byte after them.
        onLineEnd(i);
        i = scanner.next(second);
    }
    return nullptr;
}

}  // namespace QVLib::detail
