#include <gtest/gtest.h>

#include <memory>

#include "ui/addcamera/FakeRecorder.h"
#include "ui/recorder/StoreTableModel.h"
#include "viewer/recorder/RecorderModel.h"

namespace {

using Ui::Recorder::StoreColumn;
using Ui::Recorder::StoreTableModel;
using Viewer::Recorder::CameraRecord;

constexpr int kListCameras = 134;
constexpr int kRemoveCamera = 135;

std::vector<StoreColumn<CameraRecord>> cameraColumns() {
    return {
        {"Name", [](const CameraRecord& c,
                    int role) { return role == Qt::DisplayRole ? QVariant(c.name) : QVariant(); }},
        {"Motion",
         [](const CameraRecord& c, int role) {
             return role == Qt::DisplayRole ? QVariant(c.motionDetection ? "Enabled" : "Disabled")
                                            : QVariant();
         }},
    };
}

TEST(StoreTableModel, TwoViewsOfOneStoreShowItsRowsAndFollowItsChanges) {
    auto recorder = std::make_shared<QVTest::FakeRecorder>();
    Viewer::Recorder::RecorderModel model(recorder);
    StoreTableModel<CameraRecord> first(model.cameras(), cameraColumns());
    StoreTableModel<CameraRecord> second(model.cameras(), cameraColumns());
    int resets = 0;
    QObject::connect(&second, &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    EXPECT_EQ(first.rowCount(), 0);

    recorder->table[kListCameras] =
        R"([{"Id":"3","Name":"Door","ServerMotionDetection":"1"},{"Id":"9","Name":"Yard"}])";
    model.cameras().refresh();
    recorder->answer();
    for (const StoreTableModel<CameraRecord>* view : {&first, &second}) {
        ASSERT_EQ(view->rowCount(), 2);
        EXPECT_EQ(view->columnCount(), 2);
        EXPECT_EQ(view->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), "Motion");
        EXPECT_EQ(view->data(view->index(0, 0), Qt::DisplayRole).toString().toStdString(), "Door");
        EXPECT_EQ(view->data(view->index(0, 1), Qt::DisplayRole).toString().toStdString(), "Enabled");
        EXPECT_EQ(view->data(view->index(1, 1), Qt::DisplayRole).toString().toStdString(), "Disabled");
        EXPECT_FALSE(view->data(view->index(0, 0), Qt::DecorationRole).isValid());
        EXPECT_EQ(view->idAt(1), 9);
        EXPECT_EQ(view->rowOf(3), 0);
    }
    EXPECT_EQ(resets, 1);

    recorder->table[kRemoveCamera] = R"({"success":"true"})";
    model.cameras().remove(3);
    recorder->answer();
    EXPECT_EQ(first.rowCount(), 1);
    EXPECT_EQ(second.data(second.index(0, 0), Qt::DisplayRole).toString().toStdString(), "Yard");
    EXPECT_EQ(second.rowOf(3), -1);
    // Out of range asks give nothing.
    EXPECT_FALSE(second.data(second.index(5, 0), Qt::DisplayRole).isValid());
    EXPECT_EQ(second.recordAt(-1), nullptr);
}

TEST(StoreTableModel, AModelOutlivingItsStoreIsEmpty) {
    auto recorder = std::make_shared<QVTest::FakeRecorder>();
    auto model = std::make_unique<Viewer::Recorder::RecorderModel>(recorder);
    StoreTableModel<CameraRecord> view(model->cameras(), cameraColumns());
    recorder->table[kListCameras] = R"([{"Id":"3","Name":"Door"}])";
    model->cameras().refresh();
    recorder->answer();
    ASSERT_EQ(view.rowCount(), 1);
    model.reset();
    EXPECT_EQ(view.rowCount(), 0);
    EXPECT_EQ(view.recordAt(0), nullptr);
    EXPECT_EQ(view.idAt(0), 0);
}

}  // namespace
