#include "devices/Catalogue/DynamicJsonApiColl.h"

#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "QVLib/Container/Forms/JsonLimits.h"
#include "QVLib/Util/Log.h"
#include "devices/Catalogue/CameraCatalogue.h"
#include "devices/Catalogue/DynamicJsonCamera.h"

namespace QVLib::Devices {

namespace {

// What names a document in the log: its "name" when that much of it reads,
// else the file it came from.
std::string documentName(const JsonDescription& document) {
    try {
        boost::property_tree::ptree tree;
        parseJsonBounded(std::string(document.text), tree);
        if (const auto name = tree.get_optional<std::string>("name")) return *name;
    } catch (const std::exception&) {
    }
    return std::string(document.file);
}

}  // namespace

JsonLoadCounts DynamicJsonApiColl::load(std::span<const JsonDescription> documents,
                                        CameraModels::IDriverRegistry& registry) {
    JsonLoadCounts counts;
    // The drivers this run built, by which later documents find their bases.
    std::map<std::string, const DynamicJsonCamera*> loaded;
    for (const JsonDescription& document : documents) {
        try {
            const std::string text(document.text);
            std::vector<const DynamicJsonCamera*> bases;
            for (const std::string& baseName : DynamicJsonCamera::baseClassNames(text)) {
                const auto found = loaded.find(baseName);
                if (found == loaded.end()) throw std::invalid_argument("unknown base " + baseName);
                bases.push_back(found->second);
            }
            auto driver = std::make_unique<DynamicJsonCamera>(text, bases);
            const std::string typeName = driver->getTypeName();
            if (registry.find(typeName)) {
                ++counts.skippedTaken;
                continue;
            }
            // Registered drivers live as long as the program.
            DynamicJsonCamera* kept = driver.release();
            if (kept->isHidden()) {
                registry.addHidden(typeName, kept);
                ++counts.hidden;
            } else {
                registry.add(typeName, kept);
                ++counts.listed;
            }
            loaded[typeName] = kept;
        } catch (const std::exception& e) {
            ++counts.failed;
            logError(__FILE__, __LINE__, e, "camera description skipped: " + documentName(document));
        }
    }
    return counts;
}

}  // namespace QVLib::Devices
