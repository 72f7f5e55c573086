// The JSON form of a recorder's camera list against RapidJSON on the same
// input, side by side in one program.
//
// Input: a Cameras list node with 64 cameras of about 35 parameters each
// (addresses, stream URLs with slashes, credentials, recording settings).
//
//   Write: ContainerJson::toJson of the list with its children, against
//          RapidJSON's PrettyWriter writing a Document built beforehand from
//          the same values (the result copied into a std::string, as toJson
//          returns one).
//   Read:  ContainerJson::fromJson of that text, against RapidJSON's DOM
//          Parse followed by building the same Containers from the Document.
//
// Repetitions run interleaved in random order; the program prints the median
// real and CPU time of each benchmark and the ratios ours / RapidJSON (on a
// loaded machine the CPU times are the steadier).
//
// Both sides produce texts of about 110 KiB, near glibc's threshold for
// serving an allocation with its own mapping; whether a buffer lands above or
// below it decided whether each run paid for fresh pages, which on a virtual
// machine swamped the work measured. The program therefore keeps every
// allocation on the heap and never gives heap memory back (mallopt below).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/Forms/ContainerJson.h"

namespace {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::ContainerJson;
using QVLib::ParamName;

constexpr int kCameras = 64;

AutoContainer makeCameraList() {
    AutoContainer list = Container::create();
    list->setParam(ParamName::Name, "Cameras");
    list->setParamInt(ParamName::Id, kCameras);
    for (int i = 1; i <= kCameras; ++i) {
        Container* c = list->createChild();
        const std::string host = "192.168.1." + std::to_string(100 + i);
        c->setParamInt(ParamName::Id, i);
        c->setParam(ParamName::Name, "Camera " + std::to_string(i) + " - Loading Dock");
        c->setParam(ParamName::Address, host);
        c->setParam(ParamName::IsLoginRequired, "1");
        c->setParamInt(ParamName::Width, 1920);
        c->setParamInt(ParamName::Height, 1080);
        c->setParamInt(ParamName::Quality, 80);
        c->setParamInt(ParamName::Port, 80);
        c->setParam(ParamName::UserName, "admin");
        c->setParam(ParamName::Password, "s3cr\"et/" + std::to_string(i));
        c->setParam(ParamName::Protocol, "http");
        c->setParam(ParamName::VideoCodec, "H264");
        c->setParam(ParamName::DeviceType, "Onvif");
        c->setParam(ParamName::Category, "Cameras");
        c->setParam(ParamName::IsCamera, "1");
        c->setParam(ParamName::BasicOrDigestAuth, "1");
        c->setParam(ParamName::IsOffline, "0");
        c->setParamInt(ParamName::InputChannel, 1);
        c->setParam(ParamName::ModelName, "IPC-HFW4431R-Z");
        c->setParam(ParamName::TransportProtocol, "TCP");
        c->setParam(ParamName::SnapshotUri, "http://" + host + "/onvif-http/snapshot?channel=1");
        c->setParam(ParamName::MediaServiceAddress, "http://" + host + "/onvif/media_service");
        c->setParam(ParamName::StreamUri, "rtsp://" + host + ":554/cam/realmonitor?channel=1&subtype=0");
        c->setParam(ParamName::Comment, "North side, above the\tdoor");
        c->setParam(ParamName::NeedAudio, "0");
        c->setParamInt(ParamName::FramesPerSecond, 15);
        c->setParam(ParamName::PTZServiceAddress, "http://" + host + "/onvif/ptz_service");
        c->setParam(ParamName::IsRecording, "1");
        c->setParam(ParamName::Schedule, "Always");
        c->setParam(ParamName::ScheduleInEvent, "Always");
        c->setParamInt(ParamName::Duration, 30);
        c->setParam(ParamName::IsRecordingOnAnalyticsEvent, "1");
        c->setParam(ParamName::IsRecordingOnSchedule, "0");
        c->setParamInt(ParamName::ContinuousRecordingFramerateMilliseconds, 1000);
        c->setParamInt(ParamName::EventRecordingFramerateMilliseconds, 66);
        c->setParamInt(ParamName::PortRTSP, 554);
        c->setParam(ParamName::ServerMotionDetection, "1");
        c->setParamInt(ParamName::ServerMotionDetectionThreshold, 12);
    }
    return list;
}

const Container& cameraList() {
    static const AutoContainer list = makeCameraList();
    return *list;
}

const std::string& cameraListText() {
    static const std::string text = ContainerJson::toJson(&cameraList(), true);
    return text;
}

// --- RapidJSON side ---------------------------------------------------------------

void addMembers(const Container& c, rapidjson::Value& object, rapidjson::Document::AllocatorType& alloc) {
    for (const auto& [id, value] : c.getParamMap().params) {
        const std::string key = QVLib::getParamKey(id);
        if (key.empty()) continue;
        object.AddMember(rapidjson::Value(key.c_str(), alloc), rapidjson::Value(value.c_str(), alloc), alloc);
    }
    if (c.getChildCount() == 0) return;
    rapidjson::Value children(rapidjson::kArrayType);
    for (const Container* child : c.getChildren()) {
        rapidjson::Value element(rapidjson::kObjectType);
        addMembers(*child, element, alloc);
        children.PushBack(element, alloc);
    }
    object.AddMember("children", children, alloc);
}

const rapidjson::Document& cameraListDocument() {
    static const rapidjson::Document doc = [] {
        rapidjson::Document d;
        d.SetObject();
        addMembers(cameraList(), d, d.GetAllocator());
        return d;
    }();
    return doc;
}

// A key lookup of the kind a RapidJSON user would write: one hash map.
ParamName keyToId(std::string_view key) {
    static const std::unordered_map<std::string_view, ParamName> map = [] {
        std::unordered_map<std::string_view, ParamName> m;
        for (const auto& e : QVLib::getParamKeyTable()) m.emplace(e.key, e.id);
        return m;
    }();
    auto it = map.find(key);
    return it == map.end() ? ParamName::Unknown : it->second;
}

void storeMembers(const rapidjson::Value& object, Container& c) {
    for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m) {
        if (!m->value.IsString()) continue;
        const ParamName id = keyToId(std::string_view(m->name.GetString(), m->name.GetStringLength()));
        if (id == ParamName::Unknown) continue;
        const std::string_view text(m->value.GetString(), m->value.GetStringLength());
        if (text.empty()) continue;
        if (text == "true") {
            c.setParam(id, "1");
        } else if (text == "false") {
            c.setParam(id, "0");
        } else {
            c.setParam(id, std::string(text));
        }
    }
}

AutoContainer rapidJsonRead(const std::string& text) {
    rapidjson::Document d;
    d.Parse(text.c_str(), text.size());
    if (d.HasParseError() || !d.IsObject()) return {};
    AutoContainer root = Container::create();
    storeMembers(d, *root);
    auto children = d.FindMember("children");
    if (children != d.MemberEnd() && children->value.IsArray()) {
        for (const auto& element : children->value.GetArray()) {
            AutoContainer child = Container::create();
            if (element.IsObject()) storeMembers(element, *child);
            root->addChild(child.get());
        }
    }
    return root;
}

// --- Benchmarks -------------------------------------------------------------------

void Write_Ours(benchmark::State& state) {
    const Container& list = cameraList();
    for (auto _ : state) {
        std::string text = ContainerJson::toJson(&list, true);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(cameraListText().size()));
}

void Write_RapidJson(benchmark::State& state) {
    const rapidjson::Document& doc = cameraListDocument();
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        doc.Accept(writer);
        std::string text(buffer.GetString(), buffer.GetSize());
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(cameraListText().size()));
}

void Read_Ours(benchmark::State& state) {
    const std::string& text = cameraListText();
    for (auto _ : state) {
        AutoContainer read = ContainerJson::fromJson(text, ContainerJson::allParams, true);
        if (!read || read->getChildCount() != kCameras) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(read.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void Read_RapidJson(benchmark::State& state) {
    const std::string& text = cameraListText();
    for (auto _ : state) {
        AutoContainer read = rapidJsonRead(text);
        if (!read || read->getChildCount() != kCameras) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(read.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK(Write_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(Write_RapidJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(Read_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(Read_RapidJson)->Unit(benchmark::kMicrosecond);

// Prints as the console reporter does and keeps the median real time of each
// benchmark for the ratio table.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& run : reports) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
            }
        }
        ConsoleReporter::ReportRuns(reports);
    }
    struct Times {
        double real;
        double cpu;
    };
    std::map<std::string, Times> medians;
};

bool hasFlag(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], name, std::strlen(name)) == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=15";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    if (!hasFlag(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions.data());
    if (!hasFlag(argc, argv, "--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
    if (!hasFlag(argc, argv, "--benchmark_report_aggregates_only")) args.push_back(aggregates.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    std::printf("input: %d cameras, %zu bytes of JSON\n", kCameras, cameraListText().size());
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nmedians, microseconds    real time                  CPU time\n");
    std::printf("%-8s %12s %12s %6s %12s %12s %6s\n", "", "ours", "RapidJSON", "ratio", "ours", "RapidJSON",
                "ratio");
    for (const char* what : {"Write", "Read"}) {
        const auto ours = reporter.medians.find(std::string(what) + "_Ours");
        const auto peer = reporter.medians.find(std::string(what) + "_RapidJson");
        if (ours == reporter.medians.end() || peer == reporter.medians.end()) continue;
        const auto& o = ours->second;
        const auto& p = peer->second;
        std::printf("%-8s %12.1f %12.1f %6.2f %12.1f %12.1f %6.2f\n", what, o.real, p.real, o.real / p.real,
                    o.cpu, p.cpu, o.cpu / p.cpu);
    }
    return 0;
}
