// The JSON readers of Containers and events on arbitrary text: every input
// gives a Container, an event list or an empty result. What toJson writes
// for a Container that was read must read back.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "QVLib/Container/Forms/ContainerJson.h"
#include "QVLib/Event/EventJson.h"
#include "QVLib/Util/Log.h"

namespace {
class NullSink : public QVLib::ILogSink {
  public:
    void write(const char*, int, const char*, const char*) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (QVLib::setLogSink(std::make_shared<NullSink>()), true);
    (void)quiet;
    using QVLib::ContainerJson;
    const std::string text(reinterpret_cast<const char*>(data), size);

    QVLib::AutoContainer read = ContainerJson::fromJson(text, ContainerJson::allParams, true);
    if (read) {
        const std::string written = ContainerJson::toJson(read.get(), true);
        if (!ContainerJson::fromJson(written, ContainerJson::allParams, true)) std::abort();
    }
    const std::vector<QVLib::ParamName> some = {QVLib::ParamName::Name, QVLib::ParamName::Port};
    ContainerJson::fromJson(text, some, true);

    QVLib::EventJson::listFromJson(text);
    return 0;
}
