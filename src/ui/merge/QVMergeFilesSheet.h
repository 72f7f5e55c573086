// The merge window: the user adds QuickTime movies from the local disk, the
// window lists them in the order of their first sample times, and a merge
// joins their pictures into one movie of at most 2,000,000,000 bytes,
// optionally at a forced frame rate.
//
// Reading the added files and merging run on a thread of their own, owned by
// the viewer's background work (quitting waits for a merge); their progress
// and results come back to the window on the main thread, and are dropped
// when the window is gone by then. The list does not change while either
// runs. An exception that leaves the reading or the merge (a damaged movie
// that asks for more memory than there is) is reported as its failure.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "QVLib/Util/Clock.h"
#include "media/Merge/MovieMerge.h"
#include "viewer/context/work/BackgroundWork.h"

class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace Ui::Merge {

class QVMergeFilesSheet final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kDefaultForcedFramerate = 20;
    // The result of a merge that ended in an exception.
    static constexpr int32_t kMergeStopped = -1;

    // The merge itself, on the merging thread (MovieMerge::merge).
    using Merger = std::function<QVLib::MovieMerge::Result(
        const std::vector<QVLib::MergeSource>& sources, const std::string& target,
        const QVLib::MovieMerge::Options& options, const QVLib::MovieMerge::Progress& progress)>;

    // `moviesFolder` is the program's movies export folder (".../Export/");
    // the target proposed is "<moviesFolder>/Merge/<today, YYYYMMDD>.mov". The workers run
    // on `background`. `merger` none: MovieMerge::merge.
    QVMergeFilesSheet(QString moviesFolder, std::shared_ptr<QVLib::IClock> clock,
                      std::shared_ptr<Viewer::BackgroundWork> background, Merger merger = {},
                      QWidget* parent = nullptr);
    ~QVMergeFilesSheet() override;

    // The list in merge order.
    const std::vector<QVLib::MergeSource>& sources() const { return sources_; }
    QString targetFilename() const;
    void setTargetFilename(const QString& path);
    bool isFpsForced() const;
    void setFpsForced(bool forced);
    int forcedFramerate() const;
    void setForcedFramerate(int fps);
    bool isMerging() const { return merging_; }
    int currentProgress() const { return currentProgress_; }
    int maxProgress() const { return maxProgress_; }
    QTableWidget* table() const { return table_; }
    QPushButton* mergeButton() const { return mergeButton_; }

    // The buttons' actions; the panels of onChooseTargetFile and onAddFiles
    // end in setTargetFilename and addSources.
    void onChooseTargetFile();
    void onAddFiles();
    void onRemoveFile();
    void onMerge();

    // Reads the files (off the GUI thread) and lists the readable ones in
    // time order; files that cannot be read are named in one alert.
    void addSources(const QStringList& paths);

  signals:
    // Adding ended: the list is sorted and shown.
    void sourcesAdded();
    // A merge ended with the writer's result (0 written).
    void mergeFinished(int result);

  private:
    void setBusy(bool busy, int total);
    void setProgress(int done);
    void sortSources();
    void reloadTable();
    void startMerge();
    void mergeDone(const QVLib::MovieMerge::Result& result, const QString& target);

    QString moviesFolder_;
    std::shared_ptr<QVLib::IClock> clock_;
    std::shared_ptr<Viewer::BackgroundWork> background_;
    Merger merger_;
    std::vector<QVLib::MergeSource> sources_;
    bool merging_ = false;
    int currentProgress_ = 0;
    int maxProgress_ = 0;
    QTableWidget* table_;
    QLineEdit* target_;
    QCheckBox* fpsForced_;
    QSpinBox* fps_;
    QProgressBar* progress_;
    QPushButton* chooseButton_;
    QPushButton* addButton_;
    QPushButton* removeButton_;
    QPushButton* mergeButton_;
    // The worker threads' way back: they find the window only while it lives.
    std::shared_ptr<QVMergeFilesSheet*> self_;
};

}  // namespace Ui::Merge
