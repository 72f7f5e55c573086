#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTableWidget>

#include "QVLib/Util/Clock.h"
#include "media/Export/QVQTFileWriter.h"
#include "media/QuickTime/MovieTestSupport.h"
#include "media/QuickTime/QtFileFormat.h"
#include "platform/widgets/Sheets.h"
#include "support/Screenshot.h"
#include "ui/merge/QVMergeFilesSheet.h"

using QVLib::QVQTFileWriter;
using Ui::Merge::QVMergeFilesSheet;
using namespace QVTest;

namespace {

constexpr double kT0 = 700000000.0;  // 2023-03-08 20:26:40 UTC
const std::vector<std::string> kJpegs = {"jpeg/testsrc_320x240_420.jpg", "jpeg/testsrc_320x240_422.jpg"};

class MergeSheet : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = makeTempDir("mergesheet");
        ASSERT_FALSE(dir_.empty());
        clock_ = std::make_shared<QVLib::ManualClock>(QVLib::Time::fromCFAbsoluteTime(kT0));
        makeSheet();
    }
    void makeSheet(QVMergeFilesSheet::Merger merger = {}) {
        delete sheet_;
        // The program's movies export folder, as the application names it.
        sheet_ = new QVMergeFilesSheet(QString::fromStdString((dir_ / "Movies" / "Export").string() + "/"),
                                       clock_, background_, std::move(merger));
        sheet_->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    void TearDown() override {
        delete sheet_;
        std::filesystem::remove_all(dir_);
    }
    QString movie(const std::string& name, size_t pictures, double start) {
        QVQTFileWriter writer;
        for (const auto& s : jpegSamples(kJpegs, pictures, start, 1.0)) EXPECT_EQ(writer.addSample(s), 0);
        EXPECT_EQ(writer.writeToFile(dir_ / name), 0);
        return QString::fromStdString((dir_ / name).string());
    }
    void add(const QStringList& paths) {
        QSignalSpy added(sheet_, &QVMergeFilesSheet::sourcesAdded);
        sheet_->addSources(paths);
        EXPECT_TRUE(sheet_->isMerging());
        ASSERT_TRUE(added.wait(20000));
        EXPECT_FALSE(sheet_->isMerging());
    }
    QStringList column(int c) const {
        QStringList out;
        for (int r = 0; r < sheet_->table()->rowCount(); ++r) out << sheet_->table()->item(r, c)->text();
        return out;
    }
    QMessageBox* alert() { return qobject_cast<QMessageBox*>(Platform::openSheetOf(sheet_)); }
    // Answers the open alert with its button of that index, after checking its title.
    void answer(const QString& title, int button) {
        QMessageBox* box = alert();
        ASSERT_NE(box, nullptr) << "no alert " << title.toStdString();
        EXPECT_EQ(box->text(), title) << box->informativeText().toStdString();
        box->buttons().at(button)->click();
        QApplication::processEvents();
    }
    size_t pictures(const QString& path) {
        const auto bytes = readBytes(path.toStdString());
        std::vector<QVLib::QuickTime::QtSampleEntry> entries;
        QVLib::MediaTypePtr type;
        QVLib::QuickTime::QtFileFormat format;
        EXPECT_EQ(format.readFile(bytes.data(), bytes.size(), entries, type), 0);
        return entries.size();
    }

    std::filesystem::path dir_;
    std::shared_ptr<QVLib::ManualClock> clock_;
    std::shared_ptr<Viewer::BackgroundWork> background_ = std::make_shared<Viewer::BackgroundWork>();
    QVMergeFilesSheet* sheet_ = nullptr;
};

TEST_F(MergeSheet, ProposesTodaysFileInTheMergeFolder) {
    const auto folder = dir_ / "Movies" / "Export" / "Merge";
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "Movies" / "Export" / "Export"));
    EXPECT_EQ(QFileInfo(sheet_->targetFilename()).absoluteFilePath().toStdString(),
              (folder / "20230308.mov").string());
    EXPECT_FALSE(sheet_->isFpsForced());
    EXPECT_EQ(sheet_->forcedFramerate(), 20);
}

TEST_F(MergeSheet, ListsReadableFilesByStartTimeAndNamesTheOthers) {
    const QString late = movie("late.mov", 2, kT0 + 3600);
    const QString early = movie("early.mov", 2, kT0);
    const QString same = movie("same.mov", 3, kT0);
    const QString broken = QString::fromStdString((dir_ / "broken.mov").string());
    writeBytes(broken.toStdString(), std::vector<uint8_t>(100, 7));

    add({late, early, broken, same});
    EXPECT_EQ(sheet_->maxProgress(), 4);
    EXPECT_EQ(sheet_->currentProgress(), 4);
    // Equal start times keep the order of adding.
    EXPECT_EQ(column(0), (QStringList{"early.mov", "same.mov", "late.mov"}));
    // Local time (the tests run in UTC), 24-hour with the date.
    EXPECT_EQ(column(1).first(), "2023-03-08 20:26:40");
    EXPECT_EQ(column(2).last(), "2023-03-08 21:26:41");
    QVTest::saveScreenshot(*sheet_, "merge_files_window");
    QMessageBox* box = alert();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->informativeText().contains(broken)) << box->informativeText().toStdString();
    box->buttons().at(0)->click();

    sheet_->table()->selectRow(1);
    sheet_->onRemoveFile();
    EXPECT_EQ(column(0), (QStringList{"early.mov", "late.mov"}));
}

TEST_F(MergeSheet, MergeAsksBeforeOverwritingAndNamesADamagedFile) {
    sheet_->onMerge();
    answer("No Source Files are listed.", 0);

    const QString a = movie("a.mov", 3, kT0);
    const QString b = movie("b.mov", 4, kT0 + 10);
    const QString c = movie("c.mov", 2, kT0 + 20);
    add({c, b, a});
    const QString target = QString::fromStdString((dir_ / "out.mov").string());
    sheet_->setTargetFilename(target);
    const std::vector<uint8_t> kept = {'k', 'e', 'p', 't'};
    writeBytes(target.toStdString(), kept);

    // "No": the target stays as it was and nothing starts.
    QSignalSpy finished(sheet_, &QVMergeFilesSheet::mergeFinished);
    sheet_->onMerge();
    answer("Warning", 0);
    EXPECT_FALSE(sheet_->isMerging());
    EXPECT_EQ(readBytes(target.toStdString()), kept);
    EXPECT_EQ(finished.count(), 0);

    // "Yes", with one listed file damaged since: the others are merged and
    // the damaged one is named.
    writeBytes(b.toStdString(), std::vector<uint8_t>(300, 0));
    sheet_->onMerge();
    answer("Warning", 1);
    // The merge runs on a worker, which on a slow run may have finished
    // while the answer was handled; until it has, the sheet is merging.
    if (finished.count() == 0) {
        EXPECT_TRUE(sheet_->isMerging());
        EXPECT_FALSE(sheet_->mergeButton()->isEnabled());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 20000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
    EXPECT_EQ(sheet_->maxProgress(), 3);
    EXPECT_EQ(sheet_->currentProgress(), 3);
    EXPECT_TRUE(sheet_->mergeButton()->isEnabled());
    QMessageBox* box = alert();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->informativeText().startsWith("Merge Completed"));
    EXPECT_TRUE(box->informativeText().contains(b)) << box->informativeText().toStdString();
    EXPECT_FALSE(box->informativeText().contains(a));
    box->buttons().at(2)->click();
    EXPECT_EQ(pictures(target), 5u);
}

TEST_F(MergeSheet, AFailedWriteSaysSo) {
    add({movie("a.mov", 2, kT0)});
    sheet_->setTargetFilename(QString::fromStdString((dir_ / "no" / "such" / "out.mov").string()));
    QSignalSpy finished(sheet_, &QVMergeFilesSheet::mergeFinished);
    sheet_->onMerge();
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), QVQTFileWriter::kWriteFailed);
    QMessageBox* box = alert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Error");
    EXPECT_EQ(box->informativeText(), "Merge Failed");
}

TEST_F(MergeSheet, AnExceptionThatLeavesTheMergeIsItsFailureAndQuittingWaitsForTheMerge) {
    struct Case {
        const char* what;
        std::function<void()> fail;
        const char* says;
    };
    const std::vector<Case> cases = {
        // A damaged movie whose index asks for more memory than there is.
        {"bad_alloc", [] { throw std::bad_alloc(); }, "not enough memory"},
        {"runtime_error", [] { throw std::runtime_error("sample table past the end"); },
         "sample table past the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto release = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = release->get_future().share();
        makeSheet([&c, released](const std::vector<QVLib::MergeSource>&, const std::string&,
                                 const QVLib::MovieMerge::Options&,
                                 const QVLib::MovieMerge::Progress&) -> QVLib::MovieMerge::Result {
            released.wait();
            c.fail();
            return {};
        });
        add({movie("a.mov", 2, kT0)});
        const QString target = QString::fromStdString((dir_ / "out.mov").string());
        sheet_->setTargetFilename(target);
        QSignalSpy finished(sheet_, &QVMergeFilesSheet::mergeFinished);
        sheet_->onMerge();
        // A merge writes a movie: quitting now would wait for it.
        EXPECT_EQ(background_->unfinishedWrites(), std::vector<std::string>{"Merging movies into out.mov…"});
        release->set_value();
        ASSERT_TRUE(finished.wait(20000));
        EXPECT_EQ(finished.at(0).at(0).toInt(), QVMergeFilesSheet::kMergeStopped);
        EXPECT_FALSE(sheet_->isMerging());
        QMessageBox* box = alert();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Error");
        EXPECT_TRUE(box->informativeText().startsWith("Merge Failed"))
            << box->informativeText().toStdString();
        EXPECT_TRUE(box->informativeText().contains(c.says)) << box->informativeText().toStdString();
        box->buttons().at(0)->click();
        EXPECT_FALSE(std::filesystem::exists(target.toStdString()));
        EXPECT_EQ(background_->waitForWrites(std::chrono::milliseconds(20000)), std::vector<std::string>{});
    }
}

}  // namespace
