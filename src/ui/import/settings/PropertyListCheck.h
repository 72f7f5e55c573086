// A bounded check of a property list's bytes, made before libplist sees them.
//
// libplist (2.2) trusts its input in ways a file from outside must not reach:
// it recurses once per level of nesting (a file nested some hundred thousand
// levels deep overflows the stack), it builds a binary list's object once
// for every reference to it (a few hundred bytes of arrays that share their
// elements expand to billions of nodes), and it asserts, so ends the
// process, when a text it hands out holds a NUL character.
//
// The check reads the bytes the way libplist chooses to: a binary list when
// they start with "bplist00", XML otherwise. It walks them without recursion
// within the limits below and refuses, with a reason for the user, a list
// that is cut short or points outside itself, nests too deep, expands to too
// many nodes, or holds a NUL character in a text or a key. It does not
// judge what libplist refuses safely by itself (types it does not know,
// malformed numbers or dates).
//
// Threads: any; nothing is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace Ui::Import {

class PropertyListCheck {
  public:
    // Levels of nesting: arrays and dictionaries in a binary list, elements
    // in XML (the "plist" element and a leaf each count). The older viewer's
    // files nest five levels or fewer.
    static constexpr std::size_t kMaxDepth = 64;
    // Nodes of the tree libplist builds from a binary list, an object counted
    // once for each reference to it.
    static constexpr std::size_t kMaxNodes = std::size_t{1} << 20;

    // Empty when libplist may read the bytes, else why they are refused.
    // Bytes beyond maxBytes are refused unread.
    static std::optional<std::string> check(std::span<const uint8_t> bytes, std::size_t maxBytes);
};

}  // namespace Ui::Import
