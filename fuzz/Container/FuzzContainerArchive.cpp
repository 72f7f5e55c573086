// The configuration archive loader on arbitrary bytes: every input loads or
// fails with an error code. A loaded tree written again must load and be
// written again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "QVLib/Container/Forms/ContainerArchive.h"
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
    namespace CA = QVLib::ContainerArchive;
    QVLib::AutoContainer root;
    if (CA::load(std::span<const uint8_t>(data, size), root) != CA::kOk) {
        if (root) std::abort();  // a failed load leaves the holder as it was
        return 0;
    }
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
    QVLib::AutoContainer again;
    if (CA::save(root, first) != CA::kOk) std::abort();
    if (CA::load(first, again) != CA::kOk) std::abort();
    if (CA::save(again, second) != CA::kOk) std::abort();
    if (first != second) std::abort();
    return 0;
}
