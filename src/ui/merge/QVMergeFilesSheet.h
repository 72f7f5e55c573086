// The merge window: the user adds QuickTime movies from the local disk, the
// window lists them in the order of their first sample times, and a merge
// joins their pictures into one movie of at most 2,000,000,000 bytes,
// optionally at a forced frame rate.
//
// Reading the added files and merging run on a thread of their own; their
// progress and results come back to the window on the main thread, and are
// dropped when the window is gone by then. The list does not change while
// either runs.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "QVLib/Util/Clock.h"
#include "media/Merge/MovieMerge.h"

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

    // `moviesFolder` is the user's movies folder; the target proposed is
    // "<moviesFolder>/Export/Merge/<today, YYYYMMDD>.mov".
    QVMergeFilesSheet(QString moviesFolder, std::shared_ptr<QVLib::IClock> clock, QWidget* parent = nullptr);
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
