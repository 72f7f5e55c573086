#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "QVLib/Container/ParamName.h"

namespace QVLib {

// What one settable parameter of a device can be set to: a flag, a number, a
// free text or a choice from a list, with its default and display names.
struct Capability {
    enum Type : int32_t {
        None = 0,  // not filled in; no operation acts on it
        Bool = 100,
        Int = 101,
        String = 102,
        StringEnum = 103,
    };

    int32_t type = None;
    int32_t intDefault = 0;
    std::string stringDefault;
    // Bit 0: optional. Bit 1: read-only.
    int32_t flags = 0;
    std::vector<std::string> values;  // stored values of the choices of a StringEnum
    std::vector<std::string> names;   // display name of each choice, parallel to values

    void addValue(const std::string& name, const std::string& value);
    void addValue(const std::string& name, int value);
    int getValueCount() const { return static_cast<int>(values.size()); }
    // The index must be below getValueCount().
    const std::string& getValue(int index) const { return values.at(static_cast<std::size_t>(index)); }
    const std::string& getValueName(int index) const { return names.at(static_cast<std::size_t>(index)); }
    // First index whose value equals the text byte for byte; -1 when none.
    int indexOfValue(const std::string& value) const;

    bool getFlag0() const { return (flags & 1) != 0; }
    void setFlag0(bool on) { flags = on ? (flags | 1) : (flags & ~1); }
    // A parameter without the optional bit must have a value: the forms mark
    // its field and refuse to go on while it is empty.
    bool isRequired() const { return !getFlag0(); }
    bool getFlag1() const { return (flags & 2) != 0; }
    void setFlag1(bool on) { flags = on ? (flags | 2) : (flags & ~2); }
    int32_t getFlags() const { return flags; }
    void setFlags(int32_t f) { flags = f; }

    // "Bool", "Int", "String", "StringEnum"; empty for any other type.
    static std::string getTypeName(int32_t type);
    // "Bool" 100, "Int" 101, "StringEnum" 103, anything else 102.
    static int32_t parseTypeName(const std::string& text);
};

// Capabilities by parameter. The settings screens enumerate a list in this
// order: the connection, analytics and recording parameters that users set
// most (in ascending id), then every other parameter in ascending id. The
// order comes from the key: such a listed id is its own key, any other id is
// stored under id + 30000.
class CapabilityList {
  public:
    static constexpr int32_t kUnlistedOffset = 30000;

    CapabilityList() = default;
    // A copy stores every entry under its plain id: it enumerates in ascending
    // id order, and lookups by id still work.
    CapabilityList(const CapabilityList& other);
    // Assignment keeps the other's keys as they are.
    CapabilityList& operator=(const CapabilityList& other) = default;
    CapabilityList(CapabilityList&&) noexcept = default;
    CapabilityList& operator=(CapabilityList&&) noexcept = default;

    // The key under which setCapability stores an id.
    static int32_t keyOf(ParamName id);
    // The id that a stored key stands for.
    static ParamName idOf(int32_t key);
    // The listed parameters, those stored under their own ids. Archives of
    // version 0 keyed them by their position in this list, so it changes
    // only together with a new archive version.
    static std::span<const ParamName> listedIds();

    void setCapability(ParamName id, const Capability& capability);
    int getCount() const { return static_cast<int>(entries_.size()); }
    // The entry at an index in enumeration order: 0, or -1 when out of range.
    int getAt(int index, ParamName& id, const Capability*& capability) const;
    // 0 and the entry for the id, -1 when none.
    int getCapability(ParamName id, const Capability*& capability) const;
    bool hasCapability(ParamName id) const;
    void removeCapability(ParamName id);
    // setCapability for every entry of the other list, in its order.
    void addAll(const CapabilityList& other);

    // The stored map, keys as stored (for the archive form).
    const std::map<int32_t, Capability>& entries() const { return entries_; }
    std::map<int32_t, Capability>& entries() { return entries_; }

  private:
    std::map<int32_t, Capability> entries_;
};

// One picture size of a device and the command text that selects it.
struct Resolution {
    int32_t width = 0;
    int32_t height = 0;
    std::string command;

    Resolution() = default;
    // The command is the decimal width, "x" and the decimal height.
    Resolution(int32_t w, int32_t h);
    Resolution(int32_t w, int32_t h, std::string cmd) : width(w), height(h), command(std::move(cmd)) {}

    int64_t area() const { return static_cast<int64_t>(width) * height; }
    // Resolutions order by area: two of equal area cannot share a set.
    bool operator<(const Resolution& other) const { return area() < other.area(); }

    // The fixed (0, 0, "0x0") that stands for no resolution.
    static Resolution none() { return Resolution(0, 0); }
};

using ResolutionSet = std::set<Resolution>;

}  // namespace QVLib
