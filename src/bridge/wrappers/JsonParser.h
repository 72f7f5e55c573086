// JSON replies of recorders and devices as a tree of maps, lists and texts.
//
// Every scalar becomes the text it is written as (a number as its digits,
// true, false and null as those words); an empty array or object inside the
// tree becomes the empty text; a root without members gives an empty list.
// An object member with the empty key counts as a list element, and an
// object holding any gives the list of those elements only; of two members
// with the same key the later one wins.
//
// Read with Root::AsWritten, the root keeps its own form instead: "{}" gives
// an empty map, "[]" an empty list and a bare value its text, so a reader
// that expects a list or an object can tell a reply of another form.
#pragma once

#include <cstddef>
#include <optional>

#include <QByteArray>
#include <QVariant>

namespace Bridge {

struct JsonParser {
    // Error codes (POSIX domain): the bytes are not UTF-8; the text does
    // not read as JSON, is nested deeper than kMaxDepth or is longer than
    // kMaxBytes.
    static constexpr int kNotUtf8 = 1;
    static constexpr int kNotJson = 2;
    static const int kMaxDepth;
    static const std::size_t kMaxBytes;

    enum class Root { EmptyAsList, AsWritten };

    // The tree (QVariantMap, QVariantList or QString), or none with *error
    // set when error is given. The text ends at its first NUL byte.
    static std::optional<QVariant> parse(const QByteArray& bytes, int* error = nullptr,
                                         Root root = Root::EmptyAsList);
};

}  // namespace Bridge
