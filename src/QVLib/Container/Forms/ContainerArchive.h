#pragma once

// The archive form of a Container tree: the recorder's whole configuration
// ("qvnvr.config" and its ".2" copy) is one tree saved in this form.
//
// The bytes are those of a Boost.Serialization binary archive (header
// written and checked) holding one AutoContainer, with these class versions
// and members in order:
//
//   AutoContainer  v0  the held Container's members, not through a pointer
//   Container      v0  params, children (Container pointers), resolutions,
//                      named children (ContainerType -> Container pointer),
//                      capabilities; tracked, so a Container held twice is
//                      written once and comes back as one Container
//   ParamValueMap  v0  its params map (ParamName as int32 -> string)
//   Resolution     v0  width, height, command
//   CapabilityList v1  its map of stored keys (int32) -> Capability
//   Capability     v0  type, intDefault, stringDefault, flags, values, names
//
// Not written: parent links, samples, device APIs, reference counts, the
// parameter map's cached name.
//
// Saving goes through Boost's binary_oarchive. Loading does not use
// binary_iarchive: a configuration file is outside input, and that reader
// trusts the file (a damaged class id indexes past its tables, a damaged
// length is allocated as given). The loader here reads the same bytes with
// every count, length, id and nesting level checked against what the buffer
// holds and against the limits below; anything else is an error, never a
// crash or an unbounded allocation.
//
// Threads: any thread; the tree being saved or built belongs to the caller.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"

namespace QVLib {
class DriverRegistry;
}

namespace QVLib::ContainerArchive {

// Limits on what a loaded archive may hold.
inline constexpr std::size_t kMaxArchiveBytes = 256u * 1024 * 1024;  // whole file
inline constexpr std::size_t kMaxStringBytes = 64u * 1024 * 1024;    // one text value
inline constexpr std::size_t kMaxCollectionCount = 1'000'000;        // one list or map
inline constexpr std::size_t kMaxContainers = 200'000;               // Containers in one tree
inline constexpr int kMaxDepth = 64;                                 // nesting of Containers

// Results of save and load.
enum ArchiveResult : int {
    kOk = 0,
    kErrorIo = -1,          // the stream could not be read or written
    kErrorTooLarge = -2,    // the input is larger than kMaxArchiveBytes
    kErrorHeader = -3,      // not an archive of this kind (signature, version, sizes)
    kErrorTruncated = -4,   // the bytes end inside a value
    kErrorLimit = -5,       // a count, length or nesting level beyond the limits
    kErrorStructure = -6,   // a class id, version, tracking flag or reference that cannot occur
    kErrorNoContainer = -7  // save was given an empty holder
};

// Writes the tree held by root. kOk, kErrorNoContainer or kErrorIo (the text
// of a failure goes to error when given). The output is deterministic: the
// same tree gives the same bytes.
int save(const AutoContainer& root, std::vector<uint8_t>& out, std::string* error = nullptr);
int save(const AutoContainer& root, std::ostream& out, std::string* error = nullptr);

// Reads a tree. On kOk root holds the new root Container (count 1, no parent,
// no sample): every Container below it is held once by its list entry and
// linked to its parent, and each Container that names a driver of `drivers`
// (the loading runtime's registry) in its own DeviceType has that driver as
// its device API. On any error root is left as it was and error, when given,
// says what and at which byte.
int load(std::span<const uint8_t> bytes, AutoContainer& root, const DriverRegistry* drivers,
         std::string* error = nullptr);
// The same, reading the stream to its end (at most kMaxArchiveBytes).
int load(std::istream& in, AutoContainer& root, const DriverRegistry* drivers, std::string* error = nullptr);
// The same without drivers: no Container gets a device API.
int load(std::span<const uint8_t> bytes, AutoContainer& root, std::string* error = nullptr);
int load(std::istream& in, AutoContainer& root, std::string* error = nullptr);

// The library version written into the archive header by this build.
uint16_t writtenLibraryVersion();

}  // namespace QVLib::ContainerArchive
