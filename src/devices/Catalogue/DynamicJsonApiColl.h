#pragma once

// The camera models described by JSON documents: the stored collection
// (compiled into the program, one document per file of data/json, in file
// name order, every base before its heirs) and the loader that turns each
// document into a DynamicJsonCamera and registers it.
//
// A document that fails (malformed JSON, a missing key, a base that is not
// an earlier loaded document) is logged once, by its name only, never its
// text (it may carry default credentials), and skipped; the others load.
// A type name that is already registered keeps its driver; the document is
// skipped without a message.
//
// Threads: the service thread, at start, before requests are served.

#include <span>
#include <string>
#include <string_view>

namespace QVLib {

namespace CameraModels {
class IDriverRegistry;
}

namespace Devices {

// One stored document: the file it came from and its text.
struct JsonDescription {
    std::string_view file;
    std::string_view text;
};

struct JsonLoadCounts {
    int listed = 0;
    int hidden = 0;
    int skippedTaken = 0;
    int failed = 0;
};

class DynamicJsonApiColl {
  public:
    // The stored collection in loading order.
    static std::span<const JsonDescription> descriptions();

    // Loads `documents` in order into `registry`.
    static JsonLoadCounts load(std::span<const JsonDescription> documents,
                               CameraModels::IDriverRegistry& registry);
};

}  // namespace Devices
}  // namespace QVLib
