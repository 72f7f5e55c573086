#include "QVLib/Container/Forms/ContainerArchive.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/FakeApi.h"

namespace QVLib {
namespace {

using Bytes = std::vector<uint8_t>;
namespace CA = ContainerArchive;

const std::string kGoldenPath = std::string(QV_TEST_DATA) + "/archive/configuration.v1.archive";

// --- Comparing trees ------------------------------------------------------------

void expectSameCapabilities(const CapabilityList& a, const CapabilityList& b, const std::string& where) {
    ASSERT_EQ(a.entries().size(), b.entries().size()) << where;
    for (auto ia = a.entries().begin(), ib = b.entries().begin(); ia != a.entries().end(); ++ia, ++ib) {
        EXPECT_EQ(ia->first, ib->first) << where;
        EXPECT_EQ(ia->second.type, ib->second.type) << where;
        EXPECT_EQ(ia->second.intDefault, ib->second.intDefault) << where;
        EXPECT_EQ(ia->second.stringDefault, ib->second.stringDefault) << where;
        EXPECT_EQ(ia->second.flags, ib->second.flags) << where;
        EXPECT_EQ(ia->second.values, ib->second.values) << where;
        EXPECT_EQ(ia->second.names, ib->second.names) << where;
    }
}

void expectSameTree(const Container& a, const Container& b, const std::string& where = "root") {
    EXPECT_EQ(a.getParamMap().params, b.getParamMap().params) << where;
    ASSERT_EQ(a.getResolutionCount(), b.getResolutionCount()) << where;
    for (int i = 0; i < a.getResolutionCount(); ++i) {
        EXPECT_EQ(a.getResolutionAt(i).width, b.getResolutionAt(i).width) << where;
        EXPECT_EQ(a.getResolutionAt(i).height, b.getResolutionAt(i).height) << where;
        EXPECT_EQ(a.getResolutionAt(i).command, b.getResolutionAt(i).command) << where;
    }
    expectSameCapabilities(a.getCapabilities(), b.getCapabilities(), where);
    ASSERT_EQ(a.getChildCount(), b.getChildCount()) << where;
    for (int i = 0; i < a.getChildCount(); ++i) {
        expectSameTree(*a.getChild(i), *b.getChild(i), where + "/" + std::to_string(i));
    }
    ASSERT_EQ(a.getNamedChildCount(), b.getNamedChildCount()) << where;
    for (const auto& [type, child] : a.getNamedChildren()) {
        const Container* other = b.findNamedChild(type);
        ASSERT_NE(other, nullptr) << where;
        expectSameTree(*child, *other, where + "/#" + std::to_string(static_cast<int>(type)));
    }
}

// Every Container below the root is held once by its entry and linked to it.
void expectOwnedTree(const Container& node, const std::string& where = "root") {
    for (const Container* child : node.getChildren()) {
        EXPECT_EQ(child->getParent(), &node) << where;
        EXPECT_EQ(child->getRefCount(), 1) << where;
        expectOwnedTree(*child, where + "/" + child->getParam(ParamName::Name, false));
    }
    for (const auto& [type, child] : node.getNamedChildren()) {
        EXPECT_EQ(child->getParent(), &node) << where;
        EXPECT_EQ(child->getRefCount(), 1) << where;
        expectOwnedTree(*child, where + "/" + child->getParam(ParamName::Name, false));
    }
}

AutoContainer roundTrip(const AutoContainer& root, const DriverRegistry* drivers = nullptr) {
    Bytes bytes;
    EXPECT_EQ(CA::save(root, bytes), CA::kOk);
    AutoContainer loaded;
    std::string error;
    EXPECT_EQ(CA::load(bytes, loaded, drivers, &error), CA::kOk) << error;
    return loaded;
}

Capability makeCapability(int32_t type, int32_t intDefault, std::string stringDefault, int32_t flags) {
    Capability c;
    c.type = type;
    c.intDefault = intDefault;
    c.stringDefault = std::move(stringDefault);
    c.flags = flags;
    return c;
}

// --- A hand-written archive, for inputs the writer never produces ---------------

class ArchiveBuilder {
  public:
    Bytes bytes;

    ArchiveBuilder& uint(uint64_t value, int width) {
        for (int i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return *this;
    }
    ArchiveBuilder& u8(uint8_t v) { return uint(v, 1); }
    ArchiveBuilder& i16(int16_t v) { return uint(static_cast<uint16_t>(v), 2); }
    ArchiveBuilder& i32(int32_t v) { return uint(static_cast<uint32_t>(v), 4); }
    ArchiveBuilder& u32(uint32_t v) { return uint(v, 4); }
    ArchiveBuilder& u64(uint64_t v) { return uint(v, 8); }
    ArchiveBuilder& str(const std::string& text) {
        u64(text.size());
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    ArchiveBuilder& header(uint16_t library = CA::writtenLibraryVersion()) {
        str("serialization::archive");
        uint(library, 2);
        u8(4).u8(8).u8(4).u8(8);
        return i32(1);
    }
    // Class information before the first object of a class.
    ArchiveBuilder& preamble(uint8_t tracking = 0, uint32_t version = 0) { return u8(tracking).u32(version); }
    // Element count and item version of a collection.
    ArchiveBuilder& count(uint64_t n) { return u64(n).u32(0); }

    // The root of an empty Container up to its capability list: params,
    // children, resolutions, named children (all empty).
    ArchiveBuilder& emptyRootBeforeCapabilities() {
        header();
        preamble();             // AutoContainer
        preamble().preamble();  // ParamValueMap, its map
        count(0);
        preamble().count(0);  // children
        preamble().count(0);  // resolutions
        preamble().count(0);  // named children
        return *this;
    }
    // A root whose Cameras named child is given by the caller's bytes from the
    // pointer on. Class ids so far: AutoContainer 0, ParamValueMap 1, its map 2,
    // children 3, resolutions 4, named map 5, named entry 6; Container is 7.
    ArchiveBuilder& rootWithNamedChildStart() {
        header();
        preamble();
        preamble().preamble().count(0);
        preamble().count(0);
        preamble().count(0);
        preamble().count(1);
        preamble().i32(static_cast<int32_t>(ContainerType::Cameras));
        return *this;
    }
    // Members of a Container whose member classes are all known already,
    // except the capability list classes (written the first time here).
    ArchiveBuilder& emptyMembersFirstCapabilities() {
        count(0);  // params
        count(0);  // children
        count(0);  // resolutions
        count(0);  // named children
        return preamble(0, 1).preamble().count(0);
    }
};

// --- Round trip -------------------------------------------------------------------

TEST(ContainerArchive, RoundTripKeepsParametersOrderResolutionsCapabilitiesAndLinks) {
    AutoContainer root = Container::create();
    root->setParam(ParamName::Name, "Recorder");
    Container* cameras = root->getNamedChild(ContainerType::Cameras);
    Container* first = cameras->createChild();
    first->setParam(ParamName::Name, "Lobby");
    first->setParam(ParamName::Address, "192.0.2.10");
    first->setParamInt(ParamName::Port, 80);
    first->addResolution(1280, 960);
    first->addResolution(320, 240);
    first->addResolution(640, 480, "resolution=VGA");
    Capability protocol = makeCapability(Capability::StringEnum, 0, "http", 1);
    protocol.addValue("HTTP", "http");
    protocol.addValue("HTTPS", "https");
    first->getCapabilities().setCapability(ParamName::Protocol, protocol);
    first->getCapabilities().setCapability(ParamName::Quality, makeCapability(Capability::Int, 50, "", 2));
    Container* second = cameras->createChild();
    second->setParam(ParamName::Name, "Yard \xC3\xBC");
    second->setParam(ParamName::Comment, std::string("nul\0inside", 10));

    AutoContainer loaded = roundTrip(root);
    ASSERT_TRUE(loaded);
    expectSameTree(*root, *loaded);
    expectOwnedTree(*loaded);
    EXPECT_EQ(loaded->getParent(), nullptr);
    EXPECT_EQ(loaded->getRefCount(), 1);

    const Container* loadedCameras = loaded->findNamedChild(ContainerType::Cameras);
    ASSERT_NE(loadedCameras, nullptr);
    EXPECT_EQ(loadedCameras->getChild(0)->getParam(ParamName::Name, false), "Lobby");
    EXPECT_EQ(loadedCameras->getChild(1)->getParam(ParamName::Name, false), "Yard \xC3\xBC");
    // Resolutions come back in ascending area.
    EXPECT_EQ(loadedCameras->getChild(0)->getResolutionAt(0).width, 320);
    EXPECT_EQ(loadedCameras->getChild(0)->getResolutionAt(1).command, "resolution=VGA");
    // A child's list entry is its only owner.
    AutoContainer kept(loadedCameras->getChild(1));
    EXPECT_EQ(kept->getRefCount(), 2);
    const_cast<Container*>(loadedCameras)->removeChild(kept.get());
    EXPECT_EQ(kept->getRefCount(), 1);
}

TEST(ContainerArchive, LoadedContainersKeepStoredUuidsAndLackWhatWasNotStored) {
    AutoContainer root = Container::create();
    const std::string rootUuid = root->getParam(ParamName::UUID, false);
    Container* camera = root->getNamedChild(ContainerType::Cameras)->createChild();
    const std::string cameraUuid = camera->getParam(ParamName::UUID, false);
    const std::string cameraCurrent = camera->getParam(ParamName::CurrentUUID, false);
    Container* bare = root->createChild();
    bare->clearParams();
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xD9};
    root->setSample(VideoSample::create(jpeg, sizeof jpeg, VideoSample::kJpeg, nullptr, 1, 1));

    AutoContainer loaded = roundTrip(root);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->getParam(ParamName::UUID, false), rootUuid);
    const Container* loadedCamera = loaded->findNamedChild(ContainerType::Cameras)->getChild(0);
    EXPECT_EQ(loadedCamera->getParam(ParamName::UUID, false), cameraUuid);
    EXPECT_EQ(loadedCamera->getParam(ParamName::CurrentUUID, false), cameraCurrent);
    // A stored Container without UUID has none after loading.
    EXPECT_EQ(loaded->getChild(0)->getParamCount(), 0);
    EXPECT_FALSE(loaded->getSample());
}

TEST(ContainerArchive, NamedChildKeepsItsStoredName) {
    AutoContainer root = Container::create();
    root->getNamedChild(ContainerType::Users)->setParam(ParamName::Name, "People");
    AutoContainer loaded = roundTrip(root);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->findNamedChild(ContainerType::Users)->getParam(ParamName::Name, false), "People");
}

TEST(ContainerArchive, DriverComesBackFromOwnDeviceTypeOnly) {
    Testing::FakeApi driver(1, "ArchiveTestCam");
    DriverRegistry drivers;
    drivers.registerApi("ArchiveTestCam", &driver);

    AutoContainer root = Container::create();
    Container* cameras = root->getNamedChild(ContainerType::Cameras);
    cameras->setParam(ParamName::DeviceType, "ArchiveTestCam");
    Container* withType = cameras->createChild();
    withType->setParam(ParamName::DeviceType, "ArchiveTestCam");
    Container* withoutType = cameras->createChild();
    Container* unknownType = cameras->createChild();
    unknownType->setParam(ParamName::DeviceType, "NoSuchDriver");

    AutoContainer loaded = roundTrip(root, &drivers);
    ASSERT_TRUE(loaded);
    const Container* loadedCameras = loaded->findNamedChild(ContainerType::Cameras);
    EXPECT_EQ(loadedCameras->getChild(0)->getApi(), &driver);
    // No driver of its own, but the parent's is found at run time.
    EXPECT_EQ(loadedCameras->getChild(1)->getApi(), &driver);
    EXPECT_FALSE(loadedCameras->getChild(1)->hasParam(ParamName::DeviceType, false));
    EXPECT_EQ(loadedCameras->getChild(2)->getApi(), &driver);
    EXPECT_EQ(loadedCameras->getChild(2)->getParam(ParamName::DeviceType, false), "NoSuchDriver");
    (void)withType;
    (void)withoutType;

    // Drivers come only from the registry the load is given.
    DriverRegistry other;
    AutoContainer elsewhere = roundTrip(root, &other);
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->findNamedChild(ContainerType::Cameras)->getChild(0)->getApi(), nullptr);
}

TEST(ContainerArchive, ContainerHeldTwiceComesBackAsOne) {
    AutoContainer root = Container::create();
    Container* schedules = root->getNamedChild(ContainerType::Schedules);
    Container* schedule = schedules->createChild();
    schedule->setParam(ParamName::Name, "Nights");
    root->getNamedChild(ContainerType::Cameras)->createChild()->addChild(schedule);

    AutoContainer loaded = roundTrip(root);
    ASSERT_TRUE(loaded);
    const Container* fromCamera = loaded->findNamedChild(ContainerType::Cameras)->getChild(0)->getChild(0);
    const Container* fromSchedules = loaded->findNamedChild(ContainerType::Schedules)->getChild(0);
    EXPECT_EQ(fromCamera, fromSchedules);
    EXPECT_EQ(fromCamera->getRefCount(), 2);
    EXPECT_EQ(fromCamera->getParam(ParamName::Name, false), "Nights");
}

TEST(ContainerArchive, WriterBytesMatchTheDocumentedLayout) {
    AutoContainer root = Container::create();
    root->clearParams();
    Bytes written;
    ASSERT_EQ(CA::save(root, written), CA::kOk);
    ArchiveBuilder expected;
    expected.emptyRootBeforeCapabilities().preamble(0, 1).preamble().count(0);
    EXPECT_EQ(written, expected.bytes);

    root->getNamedChild(ContainerType::Cameras)->clearParams();
    ASSERT_EQ(CA::save(root, written), CA::kOk);
    ArchiveBuilder withChild;
    withChild.rootWithNamedChildStart().i16(7).preamble(1, 0).u32(0).emptyMembersFirstCapabilities().count(0);
    EXPECT_EQ(written, withChild.bytes);
}

// --- Version-0 capability lists ---------------------------------------------------

struct Version0Case {
    const char* name;
    std::vector<std::pair<int32_t, std::string>> stored;  // key, stringDefault
    std::map<int32_t, std::string> expected;              // key, stringDefault
};

TEST(ContainerArchive, Version0CapabilityListsAreRekeyed) {
    const std::vector<Version0Case> cases = {
        {"http under -14 shifts the negative keys",
         {{-17, "name"}, {-14, "http"}, {-1, "notify"}, {7, "quality"}},
         {{2, "name"}, {15, "http"}, {89, "notify"}, {30007, "quality"}}},
        {"another value under -14 keeps them",
         {{-18, "name"}, {-14, "user"}, {-1, "mail"}, {0, "zero"}},
         {{2, "name"}, {11, "user"}, {90, "mail"}, {30000, "zero"}}},
        {"a key below the listed range is dropped",
         {{-18, "gone"}, {-14, "http"}, {-19, "also gone"}},
         {{15, "http"}}},
        {"a key that would overflow is dropped", {{2147483000, "big"}, {1, "one"}}, {{30001, "one"}}},
    };
    for (const Version0Case& c : cases) {
        ArchiveBuilder b;
        b.emptyRootBeforeCapabilities().preamble(0, 0).preamble().count(c.stored.size());
        bool first = true;
        for (const auto& [key, text] : c.stored) {
            if (first) b.preamble();  // entry class
            b.i32(key);
            if (first) b.preamble();  // Capability class
            b.i32(Capability::String).i32(0).str(text).i32(0);
            if (first) b.preamble();  // value list class
            b.count(0).count(0);
            first = false;
        }
        AutoContainer loaded;
        std::string error;
        ASSERT_EQ(CA::load(b.bytes, loaded, &error), CA::kOk) << c.name << ": " << error;
        std::map<int32_t, std::string> got;
        for (const auto& [key, capability] : loaded->getCapabilities().entries())
            got[key] = capability.stringDefault;
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// --- Golden file ------------------------------------------------------------------

// The configuration pinned by the golden file. Fixed UUIDs so the bytes are
// the same every run.
AutoContainer buildGoldenTree() {
    auto fixed = [](Container* c, const std::string& uuid) {
        c->setParam(ParamName::UUID, uuid);
        c->setParam(ParamName::CurrentUUID, uuid);
    };
    AutoContainer root = Container::create();
    root->clearParams();
    fixed(root.get(), "00000000-0000-4000-8000-000000000001");
    root->setParam(ParamName::Name, "Recorder");
    root->setParamInt(ParamName::Port, 47127);

    Container* cameras = root->getNamedChild(ContainerType::Cameras);
    fixed(cameras, "00000000-0000-4000-8000-000000000002");
    Container* lobby = cameras->createChild();
    fixed(lobby, "00000000-0000-4000-8000-000000000003");
    lobby->setParamInt(ParamName::Id, 1);
    lobby->setParam(ParamName::Name, "Lobby");
    lobby->setParam(ParamName::Address, "192.0.2.10");
    lobby->setParamInt(ParamName::Port, 80);
    lobby->setParam(ParamName::UserName, "viewer");
    lobby->setParam(ParamName::DeviceType, "GoldenCam");
    lobby->addResolution(1280, 960);
    lobby->addResolution(640, 480, "resolution=VGA");
    Capability protocol = makeCapability(Capability::StringEnum, 0, "http", 1);
    protocol.addValue("HTTP", "http");
    protocol.addValue("HTTPS", "https");
    lobby->getCapabilities().setCapability(ParamName::Protocol, protocol);
    lobby->getCapabilities().setCapability(ParamName::Quality, makeCapability(Capability::Int, 50, "", 2));

    Container* yard = cameras->createChild();
    fixed(yard, "00000000-0000-4000-8000-000000000004");
    yard->setParamInt(ParamName::Id, 2);
    yard->setParam(ParamName::Name, "Yard \xC3\xBC");

    Container* schedules = root->getNamedChild(ContainerType::Schedules);
    fixed(schedules, "00000000-0000-4000-8000-000000000005");
    Container* nights = schedules->createChild();
    fixed(nights, "00000000-0000-4000-8000-000000000006");
    nights->setParam(ParamName::Name, "Nights");
    lobby->addChild(nights);  // one Container in two lists: written once, then referenced

    Container* users = root->getNamedChild(ContainerType::Users);
    users->clearParams();
    users->setParam(ParamName::Name, "Users");
    return root;
}

Bytes readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The library version sits right after the signature; a newer Boost writes
// another number into the same form.
constexpr std::size_t kLibraryVersionOffset = 8 + 22;

TEST(ContainerArchive, GoldenFileLoadsAndIsWrittenAgainByteForByte) {
    AutoContainer expected = buildGoldenTree();
    Bytes written;
    ASSERT_EQ(CA::save(expected, written), CA::kOk);
    if (std::getenv("QV_UPDATE_GOLDEN")) {
        std::ofstream(kGoldenPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(written.data()),
                   static_cast<std::streamsize>(written.size()));
    }

    Bytes golden = readFile(kGoldenPath.c_str());
    ASSERT_FALSE(golden.empty()) << kGoldenPath;
    AutoContainer loaded;
    std::string error;
    ASSERT_EQ(CA::load(golden, loaded, &error), CA::kOk) << error;
    expectSameTree(*expected, *loaded);
    const Container* lobby = loaded->findNamedChild(ContainerType::Cameras)->getChild(0);
    EXPECT_EQ(lobby->getChild(0), loaded->findNamedChild(ContainerType::Schedules)->getChild(0));

    Bytes again;
    ASSERT_EQ(CA::save(loaded, again), CA::kOk);
    golden[kLibraryVersionOffset] = again[kLibraryVersionOffset];
    golden[kLibraryVersionOffset + 1] = again[kLibraryVersionOffset + 1];
    EXPECT_EQ(again, golden) << "the archive form changed: configurations of earlier builds may not load";
}

TEST(ContainerArchive, StreamFormsMatchTheBufferForms) {
    AutoContainer root = buildGoldenTree();
    std::ostringstream out(std::ios::binary);
    ASSERT_EQ(CA::save(root, out), CA::kOk);
    std::istringstream in(out.str(), std::ios::binary);
    AutoContainer loaded;
    ASSERT_EQ(CA::load(in, loaded), CA::kOk);
    expectSameTree(*root, *loaded);

    AutoContainer empty;
    EXPECT_EQ(CA::save(empty, out), CA::kErrorNoContainer);
}

// --- Damaged archives -------------------------------------------------------------

TEST(ContainerArchive, EveryTruncationIsAnErrorAndLeavesTheHolder) {
    Bytes bytes;
    ASSERT_EQ(CA::save(buildGoldenTree(), bytes), CA::kOk);
    AutoContainer previous = Container::create();
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        AutoContainer holder = previous;
        const int result = CA::load(std::span<const uint8_t>(bytes.data(), length), holder);
        EXPECT_NE(result, CA::kOk) << length;
        EXPECT_EQ(holder.get(), previous.get()) << length;
    }
}

TEST(ContainerArchive, EveryCorruptedByteLoadsOrFailsCleanly) {
    Bytes bytes;
    ASSERT_EQ(CA::save(buildGoldenTree(), bytes), CA::kOk);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        for (const uint8_t mask : {0x01, 0x80, 0xFF}) {
            Bytes damaged = bytes;
            damaged[i] ^= mask;
            AutoContainer loaded;
            const int result = CA::load(damaged, loaded);
            if (result == CA::kOk) {
                ASSERT_TRUE(loaded);
            } else {
                EXPECT_FALSE(loaded);
            }
        }
    }
}

struct DamageCase {
    const char* name;
    Bytes bytes;
    int expected;
};

TEST(ContainerArchive, DamagedArchivesGiveTheirErrors) {
    auto build = [](auto&& steps) {
        ArchiveBuilder b;
        steps(b);
        return b.bytes;
    };
    const std::vector<DamageCase> cases = {
        {"empty input", {}, CA::kErrorTruncated},
        {"foreign signature", build([](ArchiveBuilder& b) { b.str("serialization::archivf"); }),
         CA::kErrorHeader},
        {"signature length beyond the input", build([](ArchiveBuilder& b) { b.u64(1000); }),
         CA::kErrorTruncated},
        {"library version too old", build([](ArchiveBuilder& b) { b.header(7); }), CA::kErrorHeader},
        {"library version of a later Boost",
         build([](ArchiveBuilder& b) { b.header(static_cast<uint16_t>(CA::writtenLibraryVersion() + 1)); }),
         CA::kErrorHeader},
        {"other int size", build([](ArchiveBuilder& b) {
             b.str("serialization::archive")
                 .uint(CA::writtenLibraryVersion(), 2)
                 .u8(8)
                 .u8(8)
                 .u8(4)
                 .u8(8)
                 .i32(1);
         }),
         CA::kErrorHeader},
        {"other byte order", build([](ArchiveBuilder& b) {
             b.str("serialization::archive")
                 .uint(CA::writtenLibraryVersion(), 2)
                 .u8(4)
                 .u8(8)
                 .u8(4)
                 .u8(8)
                 .i32(0x01000000);
         }),
         CA::kErrorHeader},
        {"unknown root version", build([](ArchiveBuilder& b) { b.header().preamble(0, 1); }),
         CA::kErrorStructure},
        {"tracked parameter map", build([](ArchiveBuilder& b) { b.header().preamble().preamble(1, 0); }),
         CA::kErrorStructure},
        {"parameter count beyond the limit",
         build([](ArchiveBuilder& b) { b.header().preamble().preamble().preamble().count(1ull << 62); }),
         CA::kErrorLimit},
        {"parameter count beyond the input",
         build([](ArchiveBuilder& b) { b.header().preamble().preamble().preamble().count(500); }),
         CA::kErrorLimit},
        {"text length beyond the limit", build([](ArchiveBuilder& b) {
             b.header().preamble().preamble().preamble().count(1).preamble().i32(2).u64(1ull << 40);
         }),
         CA::kErrorLimit},
        {"text length beyond the input", build([](ArchiveBuilder& b) {
             b.header().preamble().preamble().preamble().count(1).preamble().i32(2).u64(100).u32(0);
         }),
         CA::kErrorTruncated},
        {"capability list of a later version",
         build([](ArchiveBuilder& b) { b.emptyRootBeforeCapabilities().preamble(0, 2); }),
         CA::kErrorStructure},
        {"null Container pointer", build([](ArchiveBuilder& b) { b.rootWithNamedChildStart().i16(-1); }),
         CA::kErrorStructure},
        {"class id of another class", build([](ArchiveBuilder& b) { b.rootWithNamedChildStart().i16(3); }),
         CA::kErrorStructure},
        {"class id past the known ones",
         build([](ArchiveBuilder& b) { b.rootWithNamedChildStart().i16(300); }), CA::kErrorStructure},
        {"untracked Container",
         build([](ArchiveBuilder& b) { b.rootWithNamedChildStart().i16(7).preamble(0, 0); }),
         CA::kErrorStructure},
        {"object id out of sequence",
         build([](ArchiveBuilder& b) { b.rootWithNamedChildStart().i16(7).preamble(1, 0).u32(5); }),
         CA::kErrorStructure},
    };
    for (const DamageCase& c : cases) {
        AutoContainer loaded;
        std::string error;
        EXPECT_EQ(CA::load(c.bytes, loaded, &error), c.expected) << c.name << ": " << error;
        EXPECT_FALSE(loaded) << c.name;
    }
}

TEST(ContainerArchive, ContainerHoldingItsAncestorIsRefused) {
    AutoContainer root = Container::create();
    Container* loop = root->getNamedChild(ContainerType::Cameras);
    loop->addChild(loop);
    Bytes bytes;
    ASSERT_EQ(CA::save(root, bytes), CA::kOk);
    loop->removeChild(loop);

    AutoContainer loaded;
    std::string error;
    EXPECT_EQ(CA::load(bytes, loaded, &error), CA::kErrorStructure);
    EXPECT_NE(error.find("ancestor"), std::string::npos) << error;
}

TEST(ContainerArchive, NestingIsBounded) {
    auto chain = [](int levels) {
        AutoContainer root = Container::create();
        Container* node = root.get();
        for (int i = 0; i < levels; ++i) node = node->createChild();
        return root;
    };
    Bytes deepest;
    ASSERT_EQ(CA::save(chain(CA::kMaxDepth), deepest), CA::kOk);
    AutoContainer loaded;
    EXPECT_EQ(CA::load(deepest, loaded), CA::kOk);

    Bytes tooDeep;
    ASSERT_EQ(CA::save(chain(CA::kMaxDepth + 1), tooDeep), CA::kOk);
    EXPECT_EQ(CA::load(tooDeep, loaded), CA::kErrorLimit);
}

}  // namespace
}  // namespace QVLib
