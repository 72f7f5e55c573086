#include "QVLib/Container/Forms/ContainerArchive.h"

#include <array>
#include <istream>
#include <map>
#include <ostream>
#include <span>
#include <sstream>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/basic_archive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/set.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/IHttpApi.h"

// --- Saving: Boost.Serialization functions --------------------------------------
//
// Only the output direction is defined: loading goes through the checked
// reader further down.

namespace boost::serialization {

template <class Archive>
void save(Archive& ar, const QVLib::ParamValueMap& map, unsigned /*version*/) {
    ar << map.params;  // the cached name is derived from the map and not stored
}

template <class Archive>
void save(Archive& ar, const QVLib::Resolution& resolution, unsigned /*version*/) {
    ar << resolution.width << resolution.height << resolution.command;
}

template <class Archive>
void save(Archive& ar, const QVLib::Capability& capability, unsigned /*version*/) {
    ar << capability.type << capability.intDefault << capability.stringDefault << capability.flags
       << capability.values << capability.names;
}

template <class Archive>
void save(Archive& ar, const QVLib::CapabilityList& list, unsigned /*version*/) {
    ar << list.entries();
}

template <class Archive>
void saveContainerMembers(Archive& ar, const QVLib::Container& container) {
    ar << container.getParamMap() << container.getChildren() << container.getResolutions()
       << container.getNamedChildren() << container.getCapabilities();
}

template <class Archive>
void save(Archive& ar, const QVLib::Container& container, unsigned /*version*/) {
    saveContainerMembers(ar, container);
}

// The root's members go straight into the holder's record, not through a
// pointer; an empty holder writes nothing.
template <class Archive>
void save(Archive& ar, const QVLib::AutoContainer& holder, unsigned /*version*/) {
    if (holder.get()) saveContainerMembers(ar, *holder.get());
}

}  // namespace boost::serialization

BOOST_SERIALIZATION_SPLIT_FREE(QVLib::ParamValueMap)
BOOST_SERIALIZATION_SPLIT_FREE(QVLib::Resolution)
BOOST_SERIALIZATION_SPLIT_FREE(QVLib::Capability)
BOOST_SERIALIZATION_SPLIT_FREE(QVLib::CapabilityList)
BOOST_SERIALIZATION_SPLIT_FREE(QVLib::Container)
BOOST_SERIALIZATION_SPLIT_FREE(QVLib::AutoContainer)
// Version 1: keys as CapabilityList stores them (listed ids as themselves,
// others + 30000). Version 0 files used negative keys for the listed ids.
BOOST_CLASS_VERSION(QVLib::CapabilityList, 1)
// A Container held in two lists is written once and referenced after.
BOOST_CLASS_TRACKING(QVLib::Container, boost::serialization::track_always)

namespace QVLib::ContainerArchive {

namespace {

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// --- Loading: a checked reader of the binary archive -----------------------------
//
// The layout is Boost.Serialization's binary archive for library versions
// above 7, little-endian with 4-byte int, 8-byte long, 4-byte float and
// 8-byte double:
//   header      size_t length + "serialization::archive", uint16 library
//               version, the four type sizes as bytes, int 1
//   string      size_t length + bytes
//   collection  size_t count, uint32 item version, the elements
//   class info  before the first object of each class type: int8 tracking,
//               uint32 class version; the class gets the next class id
//   pointer     int16 class id (the class info follows when the class is new),
//               uint32 object id (a lower id refers to an object read before),
//               then the object
//
// Every class that can occur here, in the order the writer registers them.
enum Kind : int {
    kAutoContainer,
    kParamValueMap,
    kParamMap,
    kParamPair,
    kChildList,
    kResolutionSet,
    kResolution,
    kNamedMap,
    kNamedPair,
    kContainer,
    kCapabilityList,
    kCapabilityMap,
    kCapabilityPair,
    kCapability,
    kStringList,
    kKindCount
};

constexpr uint16_t kMinLibraryVersion = 8;
constexpr std::string_view kSignature = "serialization::archive";
constexpr int kCapabilityListVersion = 1;

struct LoadError {
    int code;
    std::string what;
    std::size_t offset;
};

class Reader {
  public:
    Reader(std::span<const uint8_t> bytes, const DriverRegistry* drivers)
        : bytes_(bytes), drivers_(drivers) {}

    AutoContainer readArchive() {
        readHeader();
        readPreamble(kAutoContainer, 0);
        AutoContainer root = Container::create();
        readContainerMembers(*root, 0);
        // Release the reader's own references: every Container is now held by
        // its list entries alone.
        created_.clear();
        return root;
    }

  private:
    struct Slot {
        Container* container = nullptr;
        bool complete = false;
    };

    [[noreturn]] void fail(int code, const std::string& what) const { throw LoadError{code, what, pos_}; }

    void need(std::size_t count, const char* what) const {
        if (bytes_.size() - pos_ < count) fail(kErrorTruncated, std::string("truncated ") + what);
    }

    uint64_t readUnsigned(std::size_t width, const char* what) {
        need(width, what);
        uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(bytes_[pos_ + i]) << (8 * i);
        pos_ += width;
        return value;
    }
    uint8_t readU8(const char* what) { return static_cast<uint8_t>(readUnsigned(1, what)); }
    uint16_t readU16(const char* what) { return static_cast<uint16_t>(readUnsigned(2, what)); }
    uint32_t readU32(const char* what) { return static_cast<uint32_t>(readUnsigned(4, what)); }
    uint64_t readU64(const char* what) { return readUnsigned(8, what); }
    int16_t readI16(const char* what) { return static_cast<int16_t>(readU16(what)); }
    int32_t readI32(const char* what) { return static_cast<int32_t>(readU32(what)); }

    std::string readString(const char* what) {
        const uint64_t length = readU64(what);
        if (length > kMaxStringBytes) fail(kErrorLimit, std::string("text too long: ") + what);
        need(static_cast<std::size_t>(length), what);
        std::string text(reinterpret_cast<const char*>(bytes_.data() + pos_),
                         static_cast<std::size_t>(length));
        pos_ += static_cast<std::size_t>(length);
        return text;
    }

    void readHeader() {
        const std::string signature = readString("signature");
        if (signature != kSignature) fail(kErrorHeader, "not a serialization archive");
        const uint16_t library = readU16("library version");
        if (library < kMinLibraryVersion || library > writtenLibraryVersion()) {
            fail(kErrorHeader, "unsupported library version " + std::to_string(library));
        }
        const uint8_t intSize = readU8("int size");
        const uint8_t longSize = readU8("long size");
        const uint8_t floatSize = readU8("float size");
        const uint8_t doubleSize = readU8("double size");
        if (intSize != 4 || longSize != 8 || floatSize != 4 || doubleSize != 8) {
            fail(kErrorHeader, "archive written with other type sizes");
        }
        if (readI32("byte order") != 1) fail(kErrorHeader, "archive written with another byte order");
    }

    // Class information before the first object of a class. Returns the
    // class version in effect.
    uint32_t readPreamble(Kind kind, uint32_t maxVersion) {
        if (registered_[kind]) return versions_[kind];
        const uint8_t tracking = readU8("tracking flag");
        const uint32_t version = readU32("class version");
        if (tracking != (kind == kContainer ? 1 : 0)) fail(kErrorStructure, "unexpected tracking flag");
        if (version > maxVersion)
            fail(kErrorStructure, "unsupported class version " + std::to_string(version));
        registered_[kind] = true;
        versions_[kind] = version;
        classIds_[kind] = nextClassId_++;
        return version;
    }

    // A collection's element count and item version; the count is checked
    // against the limit and against the bytes left (every element takes at
    // least one), so nothing is allocated on a damaged count.
    std::size_t readCount(const char* what) {
        const uint64_t count = readU64(what);
        readU32("item version");
        if (count > kMaxCollectionCount || count > bytes_.size() - pos_) {
            fail(kErrorLimit, std::string("collection too large: ") + what);
        }
        return static_cast<std::size_t>(count);
    }

    void readParams(ParamValueMap& map) {
        readPreamble(kParamValueMap, 0);
        readPreamble(kParamMap, 0);
        map.clear();
        const std::size_t count = readCount("parameters");
        for (std::size_t i = 0; i < count; ++i) {
            readPreamble(kParamPair, 0);
            const auto id = static_cast<ParamName>(readI32("parameter id"));
            std::string value = readString("parameter value");
            if (!map.has(id))
                map.set(id, value);  // a repeated key keeps its first value, as a map insert does
        }
    }

    Capability readCapability() {
        readPreamble(kCapability, 0);
        Capability capability;
        capability.type = readI32("capability type");
        capability.intDefault = readI32("capability default");
        capability.stringDefault = readString("capability default");
        capability.flags = readI32("capability flags");
        readStringList(capability.values);
        readStringList(capability.names);
        return capability;
    }

    void readStringList(std::vector<std::string>& out) {
        readPreamble(kStringList, 0);
        const std::size_t count = readCount("capability values");
        for (std::size_t i = 0; i < count; ++i) out.push_back(readString("capability value"));
    }

    void readCapabilities(CapabilityList& list) {
        const uint32_t version = readPreamble(kCapabilityList, kCapabilityListVersion);
        readPreamble(kCapabilityMap, 0);
        std::map<int32_t, Capability> entries;
        const std::size_t count = readCount("capabilities");
        for (std::size_t i = 0; i < count; ++i) {
            readPreamble(kCapabilityPair, 0);
            const int32_t key = readI32("capability key");
            Capability capability = readCapability();
            entries.emplace(key, std::move(capability));
        }
        if (version == 0) entries = convertVersion0(std::move(entries));
        list.entries() = std::move(entries);
    }

    // Version-0 lists kept the listed parameters under negative keys and every
    // other parameter under its plain id. Some of them were written before
    // Name joined the listed parameters; their keys are one higher, which
    // shows as "http" (Protocol's default) under key -14.
    static std::map<int32_t, Capability> convertVersion0(std::map<int32_t, Capability> entries) {
        auto protocol = entries.find(-14);
        const bool shifted = protocol != entries.end() && protocol->second.stringDefault == "http";
        // A negative key stands for the listed parameter at position
        // (length - 1) + key.
        const std::span<const ParamName> listed = CapabilityList::listedIds();
        std::map<int32_t, Capability> converted;
        for (auto& [storedKey, capability] : entries) {
            int64_t key = storedKey;
            if (key < 0 && shifted) --key;
            int64_t newKey = 0;
            if (key < 0) {
                const int64_t position = static_cast<int64_t>(listed.size()) - 1 + key;
                // A key below the listed range names nothing: that entry alone is dropped.
                if (position < 0) continue;
                newKey = static_cast<int32_t>(listed[static_cast<std::size_t>(position)]);
            } else {
                newKey = key + CapabilityList::kUnlistedOffset;
                if (newKey > INT32_MAX) continue;
            }
            converted.emplace(static_cast<int32_t>(newKey), std::move(capability));
        }
        return converted;
    }

    // A Container pointer of a children list or named-children map. Returns
    // the Container with one reference for the caller.
    AutoContainer readContainerPointer(int depth) {
        const int16_t classId = readI16("class id");
        if (classId == -1) fail(kErrorStructure, "null Container pointer");
        if (!registered_[kContainer]) {
            if (classId != nextClassId_) fail(kErrorStructure, "unexpected class id");
            readPreamble(kContainer, 0);
        } else if (classId != classIds_[kContainer]) {
            fail(kErrorStructure, "unexpected class id");
        }

        const uint32_t objectId = readU32("object id");
        if (objectId < objects_.size()) {
            const Slot& slot = objects_[objectId];
            // A Container cannot hold one of its own ancestors.
            if (!slot.complete) fail(kErrorStructure, "Container refers to its ancestor");
            return AutoContainer(slot.container);
        }
        if (objectId != objects_.size()) fail(kErrorStructure, "unexpected object id");
        if (objects_.size() >= kMaxContainers) fail(kErrorLimit, "too many Containers");
        if (depth >= kMaxDepth) fail(kErrorLimit, "Containers nested too deeply");

        AutoContainer holder = Container::create();
        created_.push_back(holder);  // keeps it alive until the end, whatever happens to its list entry
        objects_.push_back(Slot{holder.get(), false});
        readContainerMembers(*holder, depth + 1);
        objects_[objectId].complete = true;
        return holder;
    }

    void readContainerMembers(Container& container, int depth) {
        readParams(container.getParamMap());

        readPreamble(kChildList, 0);
        std::vector<AutoContainer> children;
        const std::size_t childCount = readCount("children");
        for (std::size_t i = 0; i < childCount; ++i) children.push_back(readContainerPointer(depth));

        readPreamble(kResolutionSet, 0);
        const std::size_t resolutionCount = readCount("resolutions");
        for (std::size_t i = 0; i < resolutionCount; ++i) {
            readPreamble(kResolution, 0);
            Resolution resolution;
            resolution.width = readI32("resolution width");
            resolution.height = readI32("resolution height");
            resolution.command = readString("resolution command");
            container.insertResolution(resolution);
        }

        readPreamble(kNamedMap, 0);
        std::vector<std::pair<ContainerType, AutoContainer>> named;
        const std::size_t namedCount = readCount("named children");
        for (std::size_t i = 0; i < namedCount; ++i) {
            readPreamble(kNamedPair, 0);
            const auto type = static_cast<ContainerType>(readI32("container type"));
            named.emplace_back(type, readContainerPointer(depth));
        }

        readCapabilities(container.getCapabilities());

        // The Container is complete: link its children to it, then restore
        // its driver from its own DeviceType (its parent link is not set yet,
        // so an ancestor's type does not count; getApi finds that one later).
        for (AutoContainer& child : children) container.addChild(child.get());
        for (auto& [type, child] : named) {
            if (container.hasNamedChild(type)) continue;  // a repeated key keeps its first entry
            // Storing a named child renames it after its type; the stored Name stays.
            const ParamValueMap stored = child->getParamMap();
            container.setNamedChild(type, child.get());
            child->getParamMap() = stored;
            child->setParentLink(&container);
        }
        restoreApi(container);
    }

    void restoreApi(Container& container) const {
        if (!drivers_) return;
        std::string typeName;
        const bool hasType = container.getParamMap().tryGet(ParamName::DeviceType, typeName);
        IHttpApi* api = drivers_->findApi(typeName);
        if (!api) return;
        container.setApi(api);
        // setApi records the driver's own name; the stored parameters stay as they were.
        if (hasType) {
            container.setParam(ParamName::DeviceType, typeName);
        } else {
            container.removeParam(ParamName::DeviceType);
        }
    }

    std::span<const uint8_t> bytes_;
    const DriverRegistry* drivers_;
    std::size_t pos_ = 0;
    std::array<bool, kKindCount> registered_{};
    std::array<uint32_t, kKindCount> versions_{};
    std::array<int32_t, kKindCount> classIds_{};
    int32_t nextClassId_ = 0;
    std::vector<Slot> objects_;
    std::vector<AutoContainer> created_;
};

}  // namespace

uint16_t writtenLibraryVersion() {
    return static_cast<uint16_t>(boost::archive::BOOST_ARCHIVE_VERSION());
}

int save(const AutoContainer& root, std::ostream& out, std::string* error) {
    if (!root) {
        setError(error, "no Container to save");
        return kErrorNoContainer;
    }
    try {
        boost::archive::binary_oarchive archive(out);
        archive << root;
    } catch (const std::exception& e) {
        setError(error, e.what());
        return kErrorIo;
    }
    if (!out) {
        setError(error, "write failed");
        return kErrorIo;
    }
    return kOk;
}

int save(const AutoContainer& root, std::vector<uint8_t>& out, std::string* error) {
    std::ostringstream stream(std::ios::binary);
    const int result = save(root, stream, error);
    if (result != kOk) return result;
    const std::string bytes = std::move(stream).str();
    out.assign(bytes.begin(), bytes.end());
    return kOk;
}

int load(std::span<const uint8_t> bytes, AutoContainer& root, std::string* error) {
    return load(bytes, root, nullptr, error);
}

int load(std::istream& in, AutoContainer& root, std::string* error) {
    return load(in, root, nullptr, error);
}

int load(std::span<const uint8_t> bytes, AutoContainer& root, const DriverRegistry* drivers,
         std::string* error) {
    if (bytes.size() > kMaxArchiveBytes) {
        setError(error, "archive larger than " + std::to_string(kMaxArchiveBytes) + " bytes");
        return kErrorTooLarge;
    }
    try {
        Reader reader(bytes, drivers);
        root = reader.readArchive();
        return kOk;
    } catch (const LoadError& e) {
        setError(error, e.what + " at byte " + std::to_string(e.offset));
        return e.code;
    } catch (const std::bad_alloc&) {
        setError(error, "out of memory");
        return kErrorLimit;
    }
}

int load(std::istream& in, AutoContainer& root, const DriverRegistry* drivers, std::string* error) {
    std::vector<uint8_t> bytes;
    std::array<char, 64 * 1024> chunk{};
    while (in) {
        in.read(chunk.data(), chunk.size());
        const auto got = static_cast<std::size_t>(in.gcount());
        if (bytes.size() + got > kMaxArchiveBytes) {
            setError(error, "archive larger than " + std::to_string(kMaxArchiveBytes) + " bytes");
            return kErrorTooLarge;
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
    if (in.bad()) {
        setError(error, "read failed");
        return kErrorIo;
    }
    return load(std::span<const uint8_t>(bytes), root, drivers, error);
}

}  // namespace QVLib::ContainerArchive
