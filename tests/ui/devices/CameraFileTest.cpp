#include "ui/devices/CameraFile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <string>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Container/VideoSample.h"

namespace {

using QVLib::Container;
using QVLib::ParamName;
namespace CameraFile = Ui::CameraFile;

const QString kKey = "Camera";

// Parameters below 10000 as "id=value" lines, in id order.
std::string paramsOf(const Container* c) {
    std::string out;
    for (int i = 0; i < c->getParamCount(); ++i) {
        ParamName id{};
        std::string value;
        c->getParamAt(i, id, value);
        if (static_cast<int>(id) < 10000) out += std::to_string(static_cast<int>(id)) + "=" + value + "\n";
    }
    return out;
}

// A camera with something under every key a camera file can hold.
QVLib::AutoContainer fullCamera() {
    QVLib::AutoContainer cam = Container::create();
    cam->setParam(ParamName::Name, "Garden");
    cam->setParam(ParamName::Address, "10.0.0.7");
    cam->setParamInt(ParamName::Port, 8080);
    cam->setParam(ParamName::UserName, "admin");
    cam->setParam(ParamName::Password, "s3cret");
    cam->setParam(ParamName::Token, "tok-123");
    cam->setParam(static_cast<ParamName>(300), std::string("\xff\xfe raw", 6));  // not UTF-8
    Container* preset = cam->createChild();
    preset->setParam(ParamName::Name, "Gate preset");
    Container* group = cam->getNamedChild(QVLib::ContainerType::Snapshots);
    group->setParam(ParamName::Name, "Snapshots");
    group->createChild()->setParam(ParamName::Name, "Snap 1");
    cam->addResolution(640, 480, "res=vga");
    cam->addResolution(320, 240);
    QVLib::CapabilityList caps;
    QVLib::Capability choice;
    choice.type = QVLib::Capability::StringEnum;
    choice.setFlags(1);
    choice.intDefault = 2;
    choice.stringDefault = "auto";
    choice.addValue("Automatic", "auto");
    choice.addValue("Night", "night");
    caps.setCapability(ParamName::Name, choice);
    cam->setCapabilities(caps);
    return cam;
}

TEST(CameraFileFormat, EveryKeyRoundTripsAndSecretsAreNeverWritten) {
    QVLib::AutoContainer cam = fullCamera();
    const QByteArray bytes = CameraFile::encode(cam.get(), kKey, CameraFile::Content::Everything);
    EXPECT_EQ(bytes.indexOf("s3cret"), -1);
    EXPECT_EQ(bytes.indexOf("tok-123"), -1);

    QVLib::AutoContainer back = Container::create();
    QString error;
    ASSERT_EQ(CameraFile::decode(bytes, kKey, back.get(), &error), CameraFile::kRead) << error.toStdString();
    cam->removeParam(ParamName::Password);
    cam->removeParam(ParamName::Token);
    // Identities are run-time values: the read Container keeps its own.
    EXPECT_EQ(paramsOf(back.get()), paramsOf(cam.get()));
    ASSERT_EQ(back->getChildCount(), 1);
    EXPECT_EQ(back->getChild(0)->getParam(ParamName::Name, false), "Gate preset");
    Container* group = back->findNamedChild(QVLib::ContainerType::Snapshots);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->getChildCount(), 1);
    EXPECT_EQ(group->getChild(0)->getParam(ParamName::Name, false), "Snap 1");
    ASSERT_EQ(back->getResolutionCount(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(back->getResolutionAt(i).width, cam->getResolutionAt(i).width);
        EXPECT_EQ(back->getResolutionAt(i).height, cam->getResolutionAt(i).height);
        EXPECT_EQ(back->getResolutionAt(i).command, cam->getResolutionAt(i).command);
    }
    const QVLib::Capability* cap = nullptr;
    ASSERT_EQ(back->getCapabilities().getCapability(ParamName::Name, cap), 0);
    EXPECT_EQ(cap->type, QVLib::Capability::StringEnum);
    EXPECT_EQ(cap->getFlags(), 1);
    EXPECT_EQ(cap->intDefault, 2);
    EXPECT_EQ(cap->stringDefault, "auto");
    EXPECT_EQ(cap->values, (std::vector<std::string>{"auto", "night"}));
    EXPECT_EQ(cap->names, (std::vector<std::string>{"Automatic", "Night"}));

    // Parameters only: nothing but the parameter entries.
    const QByteArray params = CameraFile::encode(cam.get(), kKey, CameraFile::Content::ParametersOnly);
    for (const char* key : {"__children__", "__named_children__", "__resolutions__", "__caps__"})
        EXPECT_EQ(params.indexOf(key), -1) << key;
}

TEST(CameraFileFormat, APictureIsReadAndChoicesWithoutNamesUseTheirValue) {
    // A 1x1 PNG.
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC");
    const QByteArray file =
        R"({"format": "qv-camera", "version": 1, "Camera": {"2": "Hall", "__image__": ")" + png.toBase64() +
        R"(", "__caps__": [{"param": 2, "kind": 103, "enum": [{"v": "x"}]}, {"param": 3}]}})";
    QVLib::AutoContainer cam = Container::create();
    QString error;
    ASSERT_EQ(CameraFile::decode(file, kKey, cam.get(), &error), CameraFile::kRead) << error.toStdString();
    EXPECT_TRUE(cam->getSample());
    const QVLib::Capability* cap = nullptr;
    ASSERT_EQ(cam->getCapabilities().getCapability(ParamName::Name, cap), 0);
    EXPECT_EQ(cap->names, std::vector<std::string>{"x"});
    // An entry without a kind is left out.
    EXPECT_EQ(cam->getCapabilities().getCapability(ParamName::Address, cap), -1);
}

// A damaged or foreign file is refused with a reason and changes nothing.
TEST(CameraFileFormat, DamagedFilesAreRefusedWithAReasonAndChangeNothing) {
    struct Case {
        const char* what;
        QByteArray bytes;
        int result;
        const char* reason;
    };
    const QByteArray head = R"({"format": "qv-camera", "version": 1, "Camera": )";
    QByteArray deep = "{}";
    for (int i = 0; i < CameraFile::kMaxDepth + 2; ++i) deep = R"({"__children__": [)" + deep + "]}";
    const Case cases[] = {
        {"truncated", head + R"({"2": "Hall")", CameraFile::kDamaged, "damaged"},
        {"not JSON", "\x00\x01binary", CameraFile::kDamaged, "damaged"},
        {"another format", R"({"format": "x", "version": 1, "Camera": {}})", CameraFile::kDamaged,
         "not a camera file"},
        {"a newer version", R"({"format": "qv-camera", "version": 2, "Camera": {}})", CameraFile::kDamaged,
         "version"},
        {"nothing under the key", R"({"format": "qv-camera", "version": 1, "Other": {}})",
         CameraFile::kNothingUnderKey, "Camera"},
        {"a child that is a text", head + R"({"__children__": ["x"]}})", CameraFile::kDamaged, "child"},
        {"a choice without value",
         head + R"({"__caps__": [{"param": 2, "kind": 103, "enum": [{"n": "a"}]}]}})", CameraFile::kDamaged,
         "choice"},
        {"a resolution without height", head + R"({"__resolutions__": [{"w": 640}]}})", CameraFile::kDamaged,
         "resolution"},
        {"a fractional number", head + R"({"__resolutions__": [{"w": 640.5, "h": 480}]}})",
         CameraFile::kDamaged, "resolution"},
        {"an unknown key", head + R"({"name": "Hall"}})", CameraFile::kDamaged, "not a key"},
        {"a parameter that is a list", head + R"({"2": ["Hall"]}})", CameraFile::kDamaged, "not a text"},
        {"a picture that is not base64", head + R"({"__image__": "!!"}})", CameraFile::kDamaged, "base64"},
        {"nested too deeply", head + deep + "}", CameraFile::kDamaged, "deeply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVLib::AutoContainer cam = Container::create();
        cam->setParam(ParamName::Name, "Before");
        const std::string before = paramsOf(cam.get());
        QString error;
        EXPECT_EQ(CameraFile::decode(c.bytes, kKey, cam.get(), &error), c.result);
        EXPECT_NE(error.indexOf(c.reason), -1) << error.toStdString();
        EXPECT_EQ(paramsOf(cam.get()), before);
        EXPECT_EQ(cam->getChildCount(), 0);
    }
}

TEST(CameraFileFormat, FilesAreWrittenPrivatelyAndLargeOrMissingFilesAreRefused) {
    QTemporaryDir dir;
    QVLib::AutoContainer cam = fullCamera();
    const QString path = dir.filePath("Garden.cam");
    ASSERT_TRUE(CameraFile::writeFile(
        path, CameraFile::encode(cam.get(), kKey, CameraFile::Content::ParametersOnly)));
    EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    QVLib::AutoContainer back = Container::create();
    EXPECT_EQ(CameraFile::readFile(path, kKey, back.get()), CameraFile::kRead);
    EXPECT_EQ(back->getParam(ParamName::Name, false), "Garden");

    QString error;
    EXPECT_EQ(CameraFile::readFile(dir.filePath("none.cam"), kKey, back.get(), &error),
              CameraFile::kCannotRead);
    EXPECT_FALSE(error.isEmpty());
    QFile big(dir.filePath("big.cam"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(CameraFile::kMaxFileBytes + 10, ' '));
    big.close();
    EXPECT_EQ(CameraFile::readFile(big.fileName(), kKey, back.get(), &error), CameraFile::kDamaged);
    EXPECT_NE(error.indexOf("too large"), -1);
}

TEST(CameraFileFormat, TheProposedNameIsTheCamerasNameAsAPlainFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"Garden", "Garden.cam"}, {"../etc/x", "_.._etc_x.cam"}, {"", "Camera.cam"}, {"a:b", "a_b.cam"}};
    for (const auto& [name, file] : cases) {
        QVLib::AutoContainer cam = Container::create();
        cam->setParam(ParamName::Name, name);
        EXPECT_EQ(CameraFile::proposedFileName(cam.get()).toStdString(), file) << name;
    }
}

}  // namespace
