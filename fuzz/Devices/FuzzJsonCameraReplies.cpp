// Replies read by the JSON-described camera models and the camera-type
// screens: a camera's reply to a start-up request through every start-up
// parser of the stored descriptions, a camera-type answer through the
// viewer's capability reader, the brand catalogue's JSON, and a description
// itself. The first byte chooses the reader; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/Forms/CapabilityJson.h"
#include "QVLib/Util/Log.h"
#include "devices/Catalogue/CameraCatalogue.h"
#include "devices/Catalogue/CameraTypeCatalogue.h"
#include "devices/Catalogue/DynamicJsonApiColl.h"
#include "devices/Catalogue/DynamicJsonCamera.h"

namespace {

class NullSink : public QVLib::ILogSink {
  public:
    void write(const char*, int, const char*, const char*) override {}
};

class KeepingRegistry : public QVLib::CameraModels::IDriverRegistry {
  public:
    QVLib::IHttpApi* find(const std::string& typeName) const override {
        const auto it = drivers.find(typeName);
        return it == drivers.end() ? nullptr : it->second.get();
    }
    void add(const std::string& typeName, QVLib::IHttpApi* api) override { drivers[typeName].reset(api); }
    void addHidden(const std::string& typeName, QVLib::IHttpApi* api) override { add(typeName, api); }
    std::map<std::string, std::unique_ptr<QVLib::IHttpApi>> drivers;
};

// Every start-up parser that the stored descriptions declare.
const std::vector<QVLib::Network::Parser::IInitRequestParserPtr>& initParsers() {
    static const auto parsers = [] {
        static KeepingRegistry registry;
        QVLib::Devices::DynamicJsonApiColl::load(QVLib::Devices::DynamicJsonApiColl::descriptions(),
                                                 registry);
        std::vector<QVLib::Network::Parser::IInitRequestParserPtr> found;
        for (const auto& [name, api] : registry.drivers) {
            for (int id = 0; id <= 9; ++id) {
                QVLib::Network::Parser::IInitRequestParserPtr parser;
                if (api->getInitRequestParser(id, parser) == 0) found.push_back(parser);
            }
        }
        return found;
    }();
    return parsers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        QVLib::setLogSink(std::make_shared<NullSink>());
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    const uint8_t* begin = data + 1;
    const uint8_t* end = data + size;
    const std::string text(begin, end);
    switch (data[0] % 4) {
        case 0: {
            for (const auto& parser : initParsers()) {
                QVLib::AutoContainer camera = QVLib::Container::create();
                std::string error;
                parser->parse(0, begin, end, camera.get(), error);
            }
            break;
        }
        case 1: {
            QVLib::CapabilityList list;
            QVLib::parseCameraTypeCapabilities(text, list);
            break;
        }
        case 2:
            try {
                QVLib::CameraTypeCatalogue::fromJson(text.data(), text.size());
            } catch (const std::exception&) {
            }
            break;
        default:
            try {
                QVLib::Devices::DynamicJsonCamera camera(text, {});
            } catch (const std::exception&) {
            }
            break;
    }
    return 0;
}
