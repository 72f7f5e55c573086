#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "QVLib/Container/Container.h"
#include "support/ContainerText.h"
#include "viewer/support/ContainerDict.h"

namespace {

using QVLib::AutoContainer;
using QVLib::Capability;
using QVLib::Container;
using QVLib::ContainerType;
using QVLib::ParamName;
using Viewer::QVContainerDict;

// The tree as text without its run-time parameters (10000 and more), which
// a dictionary never carries.
std::string savedText(Container* c) {
    std::vector<ParamName> runtime;
    for (int i = 0; i < c->getParamCount(); ++i) {
        ParamName id{};
        std::string value;
        c->getParamAt(i, id, value);
        if (static_cast<int>(id) > 9999) runtime.push_back(id);
    }
    for (ParamName id : runtime) c->removeParam(id);
    for (Container* child : c->getChildren()) savedText(child);
    for (const auto& [type, named] : c->getNamedChildren()) savedText(named);
    return QVTest::containerText(c);
}

QStringList sortedKeys(const QVariantMap& dict) {
    QStringList keys = dict.keys();
    keys.sort();
    return keys;
}

// A camera with something of every kind a dictionary carries.
AutoContainer richCamera() {
    AutoContainer cam = Container::create();
    cam->clearParams();
    cam->setParam(ParamName::Id, "7");
    cam->setParam(ParamName::Name, "Gate");
    cam->setParam(ParamName::Comment, "");
    cam->setParam(ParamName::Password, "secret");
    cam->setParam(ParamName::IsSessionObtained, "1");  // run-time only
    Container* preset1 = cam->createChild();
    preset1->setParam(ParamName::Id, "1");
    Container* preset2 = cam->createChild();
    preset2->setParam(ParamName::Id, "2");
    Container* users = cam->getNamedChild(ContainerType::Users);
    users->createChild()->setParam(ParamName::Name, "alice");
    cam->addResolution(640, 480, "vga");
    cam->addResolution(1280, 720, "");
    QVLib::CapabilityList caps;
    Capability choice;
    choice.type = Capability::StringEnum;
    choice.flags = 3;
    choice.stringDefault = "b";
    choice.addValue("Alpha", "a");
    choice.addValue("Beta", "b");
    caps.setCapability(ParamName::Quality, choice);
    Capability number;
    number.type = Capability::Int;
    number.intDefault = 42;
    caps.setCapability(ParamName::Port, number);
    cam->setCapabilities(caps);
    return cam;
}

TEST(ContainerDict, SavingWritesParametersUpTo9999AndOnlyTheCollectionsPresent) {
    AutoContainer runtimeOnly = Container::create();
    runtimeOnly->clearParams();
    runtimeOnly->setParam(ParamName::IsSessionObtained, "1");
    runtimeOnly->setParam(static_cast<ParamName>(10000), "x");
    EXPECT_TRUE(QVContainerDict::saveToDictionary(runtimeOnly.get()).isEmpty());

    AutoContainer plain = Container::create();
    plain->clearParams();
    plain->setParam(ParamName::Name, "n");
    plain->setParam(static_cast<ParamName>(9999), "edge");
    EXPECT_EQ(sortedKeys(QVContainerDict::saveToDictionary(plain.get())), (QStringList{"2", "9999"}));

    AutoContainer cam = richCamera();
    const QVariantMap all = QVContainerDict::saveToDictionary(cam.get());
    EXPECT_EQ(sortedKeys(all), (QStringList{"1", "12", "2", "43", "__caps__", "__children__",
                                            "__named_children__", "__resolutions__"}));
    EXPECT_EQ(all.value("43"), QVariant(QString())) << "an empty text is written as one";
    const QVariantMap paramsOnly = QVContainerDict::saveToDictionary3(cam.get(), std::nullopt, true);
    EXPECT_EQ(sortedKeys(paramsOnly), (QStringList{"1", "12", "2", "43"}));

    const QVariantList caps = all.value("__caps__").toList();
    ASSERT_EQ(caps.size(), 2);
    // Port (9) is listed before Quality (7) in the settings screens' order.
    EXPECT_EQ(caps[0].toMap(),
              (QVariantMap{{"param", 9}, {"isOpt", 0}, {"kind", Capability::Int}, {"defInt", 42}}));
    const QVariantMap quality = caps[1].toMap();
    EXPECT_EQ(quality.value("defStr").toString(), "b");
    EXPECT_EQ(quality.value("isOpt").toInt(), 3);
    EXPECT_EQ(quality.value("enum").toList().at(1).toMap(), (QVariantMap{{"n", "Beta"}, {"v", "b"}}));
    const QVariantList resolutions = all.value("__resolutions__").toList();
    ASSERT_EQ(resolutions.size(), 2);
    EXPECT_EQ(resolutions[0].toMap(), (QVariantMap{{"w", 640}, {"h", 480}, {"cmd", "vga"}}));
    EXPECT_EQ(resolutions[1].toMap(), (QVariantMap{{"w", 1280}, {"h", 720}}))
        << "an empty command is left out";
}

TEST(ContainerDict, SaveThenLoadGivesTheTreeBack) {
    AutoContainer cam = richCamera();
    const QVariantMap dict = QVContainerDict::saveToDictionary(cam.get());

    AutoContainer copy = Container::create();
    copy->clearParams();
    QVContainerDict::loadFromDict(dict, copy.get());

    EXPECT_EQ(savedText(copy.get()), savedText(cam.get()));
    EXPECT_TRUE(copy->hasParam(ParamName::Comment, false)) << "an empty text is a set parameter";
    ASSERT_EQ(copy->getResolutionCount(), 2);
    EXPECT_EQ(copy->getResolutionAt(0).command, "vga");
    EXPECT_EQ(copy->getResolutionAt(1).command, "1280x720");
    const Capability* quality = nullptr;
    ASSERT_EQ(copy->getCapabilities().getCapability(ParamName::Quality, quality), 0);
    EXPECT_EQ(quality->type, Capability::StringEnum);
    EXPECT_EQ(quality->flags, 3);
    EXPECT_EQ(quality->stringDefault, "b");
    EXPECT_EQ(quality->names, (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(quality->values, (std::vector<std::string>{"a", "b"}));
    const Capability* port = nullptr;
    ASSERT_EQ(copy->getCapabilities().getCapability(ParamName::Port, port), 0);
    EXPECT_EQ(port->intDefault, 42);
    Container* users = copy->findNamedChild(ContainerType::Users);
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(users->getParent(), copy.get());
    EXPECT_EQ(users->getRefCount(), 1) << "the target holds the only reference";
    EXPECT_FALSE(copy->hasChild(users)) << "a named child is not an ordered child";
}

TEST(ContainerDict, NonUtf8TextKeepsItsBytes) {
    AutoContainer cam = Container::create();
    const std::string bytes = "caf\xe9\xff";
    cam->setParam(ParamName::Name, bytes);
    AutoContainer copy = Container::create();
    QVContainerDict::loadFromDict(QVContainerDict::saveToDictionary(cam.get()), copy.get());
    EXPECT_EQ(copy->getParam(ParamName::Name, false), bytes);
}

TEST(ContainerDict, LoadingReadsNumbersAsTextAndAddsToWhatIsThere) {
    AutoContainer cam = Container::create();
    cam->clearParams();
    cam->createChild()->setParam(ParamName::Id, "old");
    Capability old;
    old.type = Capability::Bool;
    QVLib::CapabilityList oldCaps;
    oldCaps.setCapability(ParamName::Favorite, old);
    cam->setCapabilities(oldCaps);

    const QVariantMap dict{
        {"2", "Name"},
        {"9", 554},             // a number becomes its text
        {"12abc", "leading"},   // the key's leading digits
        {"3", QVariantList{}},  // not a text: no parameter
        {"__children__", QVariantList{QVariantMap{{"1", "new"}}}},
        {"__named_children__",
         QVariantMap{{"6", QVariantMap{{"1", "u"}}}, {"15", QVariantMap{{"2", "Disks"}}}}},
        {"__resolutions__", QVariantList{QVariantMap{{"w", "320"}, {"h", "240px"}}, QVariantMap{}}},
        {"__caps__",
         QVariantList{QVariantMap{{"param", "5"}, {"kind", "101"}, {"defInt", "8"}},
                      QVariantMap{{"param", 6}},   // no kind: dropped
                      QVariantMap{{"kind", 100}},  // no param: dropped
                      QVariantMap{{"param", 7},
                                  {"kind", 103},
                                  {"enum", QVariantList{QVariantMap{{"v", "hi"}},
                                                        QVariantMap{{"n", "Lo"}, {"v", "lo"}}}}}}},
    };
    QVContainerDict::loadFromDict(dict, cam.get());

    EXPECT_EQ(cam->getParam(ParamName::Name, false), "Name");
    EXPECT_EQ(cam->getParam(ParamName::Port, false), "554");
    EXPECT_EQ(cam->getParam(ParamName::Password, false), "leading");
    EXPECT_FALSE(cam->hasParam(ParamName::Address, false));
    ASSERT_EQ(cam->getChildCount(), 2);
    EXPECT_EQ(cam->getChild(0)->getParam(ParamName::Id, false), "old") << "existing children stay in front";
    EXPECT_EQ(cam->getChild(1)->getParam(ParamName::Id, false), "new");
    ASSERT_NE(cam->findNamedChild(ContainerType::Users), nullptr);
    EXPECT_EQ(cam->findNamedChild(ContainerType::Users)->getParam(ParamName::Name, false),
              QVLib::getContainerTypeName(ContainerType::Users));
    EXPECT_EQ(cam->findNamedChild(ContainerType::Storages)->getParam(ParamName::Name, false), "Disks");
    ASSERT_EQ(cam->getResolutionCount(), 2);
    EXPECT_EQ(cam->getResolutionAt(0).width, 0) << "a missing number reads as 0";
    EXPECT_EQ(cam->getResolutionAt(1).height, 240);

    const QVLib::CapabilityList& caps = cam->getCapabilities();
    EXPECT_EQ(caps.getCount(), 2) << "the whole list is replaced; incomplete entries are dropped";
    EXPECT_FALSE(caps.hasCapability(ParamName::Favorite));
    const Capability* favorite = nullptr;
    ASSERT_EQ(caps.getCapability(ParamName::Favorite, favorite), -1);
    const Capability* five = nullptr;
    ASSERT_EQ(caps.getCapability(static_cast<ParamName>(5), five), 0);
    EXPECT_EQ(five->type, Capability::Int);
    EXPECT_EQ(five->intDefault, 8);
    const Capability* seven = nullptr;
    ASSERT_EQ(caps.getCapability(static_cast<ParamName>(7), seven), 0);
    EXPECT_EQ(seven->names, (std::vector<std::string>{"hi", "Lo"}))
        << "a value without a name is its own name";

    QVContainerDict::loadFromDict({{"__caps__", QVariantList{}}}, cam.get());
    EXPECT_EQ(cam->getCapabilities().getCount(), 0);
}

TEST(ContainerDict, AnImageEntrySetsASampleOnlyForAPicture) {
    QVLib::AutoVideoSample jpeg = QVLib::VideoSample::createBuiltinJpeg80x60();
    const QByteArray picture(reinterpret_cast<const char*>(jpeg->getData()),
                             static_cast<qsizetype>(jpeg->getSize()));
    const struct {
        const char* name;
        QByteArray bytes;
        bool sample;
    } cases[] = {
        {"a JPEG picture", picture, true},
        {"fewer than 28 bytes", picture.left(20), false},
        {"bytes without a picture", QByteArray(400, 'x'), false},
    };
    for (const auto& c : cases) {
        AutoContainer cam = Container::create();
        QVContainerDict::loadFromDict({{"__image__", c.bytes}}, cam.get());
        EXPECT_EQ(static_cast<bool>(cam->getSample()), c.sample) << c.name;
    }
}

TEST(ContainerDict, DeeplyNestedChildrenStopAtTheDepthLimit) {
    QVariantMap dict{{"2", "leaf"}};
    for (int i = 0; i < QVContainerDict::kMaxLoadDepth + 10; ++i)
        dict = {{"__children__", QVariantList{dict}}};
    AutoContainer root = Container::create();
    QVContainerDict::loadFromDict(dict, root.get());
    int depth = 0;
    for (Container* c = root.get(); c->getChildCount() > 0; c = c->getChild(0)) ++depth;
    EXPECT_EQ(depth, QVContainerDict::kMaxLoadDepth);
}

class ContainerDictPictures : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        folder_ = dir_.path() + "/";
    }

    AutoContainer cameraWithPicture(const std::string& uuid) {
        AutoContainer cam = Container::create();
        cam->setParam(ParamName::Name, "Door");
        cam->setParam(ParamName::UUID, uuid);
        cam->setSample(QVLib::VideoSample::createBuiltinJpeg80x60());
        return cam;
    }

    QTemporaryDir dir_;
    QString folder_;
};

TEST_F(ContainerDictPictures, SavingWithPicturesWritesTheFileNamedByUuid) {
    AutoContainer root = Container::create();
    root->setParam(ParamName::UUID, "root-uuid");
    Container* cam = root->createChild();
    cam->removeParam(ParamName::UUID);  // inherited from the root
    cam->setSample(QVLib::VideoSample::createBuiltinJpeg80x60());
    const QString path = dir_.path() + "/root-uuid.jpg";

    QVariantMap dict = QVContainerDict::saveToDictionary2(root.get(), folder_);
    const QVariantMap child = dict.value("__children__").toList().value(0).toMap();
    EXPECT_EQ(child.value("45").toString(), path) << "the path is among the parameters written";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(static_cast<uint64_t>(file.size()), cam->getSample()->getFileSize());
    file.close();

    // A second save overwrites the same file.
    QFile::resize(path, 3);
    QVContainerDict::saveToDictionary2(root.get(), folder_);
    EXPECT_EQ(static_cast<uint64_t>(QFileInfo(path).size()), cam->getSample()->getFileSize());
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files).size(), 1);

    // Without pictures nothing is written.
    AutoContainer other = cameraWithPicture("other");
    QVContainerDict::saveToDictionary(other.get());
    EXPECT_FALSE(QFile::exists(dir_.path() + "/other.jpg"));
}

TEST_F(ContainerDictPictures, NoPictureFileForMoviesUnsafeNamesOrWithoutASample) {
    AutoContainer movie = cameraWithPicture("movie");
    movie->setParam(ParamName::SavedMoviePath, "/nowhere/clip.mov");
    movie->setParam(ParamName::SavedImagePath, "/kept.jpg");
    QVContainerDict::saveToDictionary2(movie.get(), folder_);
    EXPECT_EQ(movie->getParam(ParamName::SavedImagePath, false), "/kept.jpg");

    // A UUID from a recorder's reply names a file: it may not leave the folder.
    QTemporaryDir outside;
    const std::string escape = ("../" + QDir(outside.path()).dirName() + "/x").toStdString();
    AutoContainer escaping = cameraWithPicture(escape);
    QVContainerDict::saveCameraImage(escaping.get(), folder_);
    EXPECT_FALSE(escaping->hasParam(ParamName::SavedImagePath, false));
    EXPECT_TRUE(QDir(outside.path()).entryList(QDir::Files).isEmpty());

    // Before the picture folder is made nothing is written anywhere.
    AutoContainer early = cameraWithPicture("early");
    QVContainerDict::saveCameraImage(early.get(), QString());
    EXPECT_FALSE(early->hasParam(ParamName::SavedImagePath, false));
    EXPECT_FALSE(QFile::exists("early.jpg"));

    AutoContainer empty = Container::create();
    QVContainerDict::saveCameraImage(empty.get(), folder_);
    EXPECT_FALSE(empty->hasParam(ParamName::SavedImagePath, false));
    EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(ContainerDictPictures, AFileThatCannotBeWrittenRemovesTheSavedPath) {
    AutoContainer cam = cameraWithPicture("cam");
    cam->setParam(ParamName::SavedImagePath, dir_.path().toStdString() + "/stale.jpg");
    QFile stale(dir_.path() + "/stale.jpg");
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write(reinterpret_cast<const char*>(cam->getSample()->getData()),
                static_cast<qint64>(cam->getSample()->getSize()));
    stale.close();
    QVContainerDict::saveCameraImage(cam.get(), dir_.path() + "/missing-folder/");
    EXPECT_FALSE(cam->hasParam(ParamName::SavedImagePath, false));
}

TEST(ContainerDictFiles, AFileRoundTripsUnderItsKeyWithOwnerOnlyMode) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/camera.qvc";
    AutoContainer cam = richCamera();
    ASSERT_EQ(QVContainerDict::saveContainer(cam.get(), path, "Camera"), QVContainerDict::kSaved);
    struct stat info {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file may hold a password";

    AutoContainer copy = Container::create();
    copy->clearParams();
    ASSERT_EQ(QVContainerDict::loadFromFile(path, copy.get(), "Camera"), QVContainerDict::kLoaded);
    EXPECT_EQ(savedText(copy.get()), savedText(cam.get()));
}

TEST(ContainerDictFiles, FailuresLeaveTheContainerUnchanged) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/camera.qvc";
    AutoContainer cam = richCamera();
    ASSERT_EQ(QVContainerDict::saveContainer(cam.get(), path, "Camera"), QVContainerDict::kSaved);
    QFile garbage(dir.path() + "/garbage");
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not an archive at all");
    garbage.close();

    AutoContainer target = Container::create();
    const std::string before = QVTest::containerText(target.get());
    EXPECT_EQ(QVContainerDict::loadFromFile(dir.path() + "/none", target.get(), "Camera"),
              QVContainerDict::kCannotRead);
    EXPECT_EQ(QVContainerDict::loadFromFile(path, target.get(), "Other"), QVContainerDict::kNothingUnderKey);
    EXPECT_EQ(QVContainerDict::loadFromFile(garbage.fileName(), target.get(), "Camera"),
              QVContainerDict::kNothingUnderKey);
    EXPECT_EQ(QVTest::containerText(target.get()), before);

    EXPECT_EQ(QVContainerDict::saveContainer(cam.get(), dir.path() + "/no/such/folder/file", "Camera"),
              QVContainerDict::kCannotWrite);
}

}  // namespace
