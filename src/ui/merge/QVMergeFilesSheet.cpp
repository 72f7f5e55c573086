#include "ui/merge/QVMergeFilesSheet.h"

#include <algorithm>
#include <exception>
#include <new>
#include <set>
#include <stop_token>

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/Time.h"
#include "platform/core/MainThread.h"
#include "platform/widgets/Desktop.h"
#include "platform/widgets/Sheets.h"

namespace Ui::Merge {

using QVLib::MergeSource;
using QVLib::MovieMerge;

namespace {

// What an exception that left a worker says to the user.
std::string exceptionText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return "not enough memory (the movie may be damaged)";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unexpected error";
    }
}

QVLib::MergeSourceRead readGuarded(const std::string& file) {
    try {
        return MovieMerge::readSource(file);
    } catch (...) {
        QVLib::MergeSourceRead read;
        read.error = file + ": " + exceptionText(std::current_exception());
        QVLib::logError(__FILE__, __LINE__, "merge: reading a movie failed", read.error);
        return read;
    }
}

// A movie's time in local time, 24-hour, as the program's other windows show it.
QString timeText(uint64_t ticks) {
    if (ticks <= QVLib::Time::kOffset1970) return QStringLiteral("<unknown>");
    const auto msecs = static_cast<qint64>((ticks - QVLib::Time::kOffset1970) / 10'000);
    return QDateTime::fromMSecsSinceEpoch(msecs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

QVMergeFilesSheet::QVMergeFilesSheet(QString moviesFolder, std::shared_ptr<QVLib::IClock> clock,
                                     std::shared_ptr<Viewer::BackgroundWork> background, Merger merger,
                                     QWidget* parent)
    : QWidget(parent, Qt::Window),
      moviesFolder_(std::move(moviesFolder)),
      clock_(std::move(clock)),
      background_(std::move(background)),
      merger_(merger ? std::move(merger) : Merger(&MovieMerge::merge)),
      table_(new QTableWidget(0, 3)),
      target_(new QLineEdit),
      fpsForced_(new QCheckBox(tr("Force frame rate"))),
      fps_(new QSpinBox),
      progress_(new QProgressBar),
      chooseButton_(new QPushButton(tr("Choose..."))),
      addButton_(new QPushButton(tr("Add..."))),
      removeButton_(new QPushButton(tr("Remove"))),
      mergeButton_(new QPushButton(tr("Merge"))),
      self_(std::make_shared<QVMergeFilesSheet*>(this)) {
    setWindowTitle(tr("Merge Movie Files"));
    setAttribute(Qt::WA_DeleteOnClose);
    table_->setHorizontalHeaderLabels({tr("Name"), tr("Start Time"), tr("End Time")});
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The times keep their date and time on one line.
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    fps_->setRange(1, 120);
    fps_->setValue(kDefaultForcedFramerate);
    fps_->setSuffix(tr(" fps"));
    progress_->setVisible(false);

    auto* targetRow = new QHBoxLayout;
    targetRow->addWidget(target_, 1);
    targetRow->addWidget(chooseButton_);
    auto* listButtons = new QHBoxLayout;
    listButtons->addWidget(addButton_);
    listButtons->addWidget(removeButton_);
    listButtons->addStretch(1);
    listButtons->addWidget(fpsForced_);
    listButtons->addWidget(fps_);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(progress_, 1);
    bottom->addStretch(0);
    bottom->addWidget(mergeButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(targetRow);
    layout->addWidget(table_, 1);
    layout->addLayout(listButtons);
    layout->addLayout(bottom);
    resize(640, 420);

    connect(chooseButton_, &QPushButton::clicked, this, [this] { onChooseTargetFile(); });
    connect(addButton_, &QPushButton::clicked, this, [this] { onAddFiles(); });
    connect(removeButton_, &QPushButton::clicked, this, [this] { onRemoveFile(); });
    connect(mergeButton_, &QPushButton::clicked, this, [this] { onMerge(); });

    // The proposed target: today's date (UTC) in the movies folder's merge
    // folder, made here (a failure shows when the merge writes).
    const QString folder = QDir(moviesFolder_).filePath(QStringLiteral("Merge"));
    if (!moviesFolder_.isEmpty()) QDir().mkpath(folder);
    target_->setText(QDir(folder).filePath(QString::fromStdString(clock_->now().toDayString()) + ".mov"));
}

QVMergeFilesSheet::~QVMergeFilesSheet() = default;

QString QVMergeFilesSheet::targetFilename() const {
    return target_->text();
}
void QVMergeFilesSheet::setTargetFilename(const QString& path) {
    target_->setText(path);
}
bool QVMergeFilesSheet::isFpsForced() const {
    return fpsForced_->isChecked();
}
void QVMergeFilesSheet::setFpsForced(bool forced) {
    fpsForced_->setChecked(forced);
}
int QVMergeFilesSheet::forcedFramerate() const {
    return fps_->value();
}
void QVMergeFilesSheet::setForcedFramerate(int fps) {
    fps_->setValue(fps);
}

void QVMergeFilesSheet::onChooseTargetFile() {
    auto* panel =
        new QFileDialog(this, tr("Target File"), QFileInfo(targetFilename()).path(), tr("Movies (*.mov)"));
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setDefaultSuffix("mov");
    panel->setLabelText(QFileDialog::LookIn, tr("Choose Target File."));
    panel->selectFile(QFileInfo(targetFilename()).fileName());
    Platform::openSheet(panel, [this, panel](int result) {
        if (result == QDialog::Accepted && !panel->selectedFiles().isEmpty())
            setTargetFilename(panel->selectedFiles().first());
    });
}

void QVMergeFilesSheet::onAddFiles() {
    if (merging_) return;
    auto* panel =
        new QFileDialog(this, tr("Add Files"), QFileInfo(targetFilename()).path(), tr("Movies (*.mov)"));
    panel->setFileMode(QFileDialog::ExistingFiles);
    Platform::openSheet(panel, [this, panel](int result) {
        if (result == QDialog::Accepted) addSources(panel->selectedFiles());
    });
}

void QVMergeFilesSheet::addSources(const QStringList& paths) {
    if (merging_ || paths.isEmpty()) return;
    setBusy(true, static_cast<int>(paths.size()));
    std::vector<std::string> files;
    for (const QString& p : paths) files.push_back(p.toStdString());
    std::weak_ptr<QVMergeFilesSheet*> window = self_;
    auto readFiles = [window, files = std::move(files)](std::stop_token) {
        int64_t total = 0;
        QStringList unreadable;
        for (size_t i = 0; i < files.size(); ++i) {
            const QVLib::MergeSourceRead read = readGuarded(files[i]);
            const int done = static_cast<int>(i + 1);
            if (read.source)
                total += static_cast<int64_t>(read.source->bytesInFile);
            else
                unreadable << QString::fromStdString(read.error);
            Platform::postGuarded(window, [read, done](QVMergeFilesSheet* w) {
                if (read.source) w->sources_.push_back(*read.source);
                w->setProgress(done);
            });
            if (total > MovieMerge::kAddLimitBytes) {
                // The file that crossed the limit stays; no further one is read.
                Platform::postGuarded(window, [](QVMergeFilesSheet* w) {
                    Platform::showAlert(w, tr("Error"), tr("Total File Size exceeds 2 GB"), {tr("Close")},
                                        {});
                });
                break;
            }
        }
        Platform::postGuarded(window, [unreadable](QVMergeFilesSheet* w) {
            w->setBusy(false, 0);
            w->sortSources();
            if (!unreadable.isEmpty())
                Platform::showAlert(
                    w, tr("Error"),
                    tr("These files could not be read and were not added:\n") + unreadable.join('\n'),
                    {tr("Close")}, {});
            emit w->sourcesAdded();
        });
    };
    // Reading changes nothing on disk: quitting need not wait for it.
    const QString description = tr("Reading %n movie(s) to merge", nullptr, static_cast<int>(paths.size()));
    if (!background_->start(description.toStdString(), Viewer::BackgroundWork::AtQuit::kLeave,
                            "qv-merge-read", std::move(readFiles))) {
        setBusy(false, 0);
        Platform::showAlert(this, tr("Error"), tr("The files could not be read: no worker thread."),
                            {tr("Close")}, {});
    }
}

void QVMergeFilesSheet::sortSources() {
    MovieMerge::sortSources(sources_);
    reloadTable();
}

void QVMergeFilesSheet::reloadTable() {
    table_->setRowCount(static_cast<int>(sources_.size()));
    for (int r = 0; r < table_->rowCount(); ++r) {
        const MergeSource& s = sources_[static_cast<size_t>(r)];
        table_->setItem(r, 0, new QTableWidgetItem(QFileInfo(QString::fromStdString(s.filename)).fileName()));
        table_->setItem(r, 1, new QTableWidgetItem(timeText(s.startTime)));
        table_->setItem(r, 2, new QTableWidgetItem(timeText(s.endTime)));
    }
}

void QVMergeFilesSheet::onRemoveFile() {
    if (merging_) return;
    std::set<int, std::greater<>> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) rows.insert(index.row());
    for (int r : rows)
        if (r >= 0 && static_cast<size_t>(r) < sources_.size()) sources_.erase(sources_.begin() + r);
    reloadTable();
}

void QVMergeFilesSheet::onMerge() {
    if (merging_) return;
    if (sources_.empty()) {
        Platform::showAlert(this, tr("No Source Files are listed."),
                            tr("Please use the Add button to add the source video file(s)"), {tr("Close")},
                            {});
        return;
    }
    if (QFileInfo::exists(targetFilename())) {
        Platform::showAlert(this, tr("Warning"), tr("The target file already exists. Overwrite it?"),
                            {tr("No"), tr("Yes")}, [this](int chosen) {
                                if (chosen == 1) startMerge();
                            });
        return;
    }
    startMerge();
}

void QVMergeFilesSheet::startMerge() {
    if (merging_) return;
    setBusy(true, static_cast<int>(sources_.size()));
    MovieMerge::Options options;
    options.forcedFps = isFpsForced() ? forcedFramerate() : 0;
    const QString target = targetFilename();
    std::weak_ptr<QVMergeFilesSheet*> window = self_;
    auto merge = [window, merger = merger_, sources = sources_, target, options](std::stop_token) {
        MovieMerge::Result result;
        try {
            result = merger(sources, target.toStdString(), options, [window](size_t done, size_t) {
                Platform::postGuarded(
                    window, [done](QVMergeFilesSheet* w) { w->setProgress(static_cast<int>(done)); });
            });
        } catch (...) {
            // The writer leaves nothing under the target's name before the
            // movie is complete; the merge failed as a whole.
            result = MovieMerge::Result();
            result.writeResult = kMergeStopped;
            result.failures.push_back(exceptionText(std::current_exception()));
            QVLib::logError(__FILE__, __LINE__, "merge stopped: " + target.toStdString(),
                            result.failures.back());
        }
        Platform::postGuarded(window,
                              [result, target](QVMergeFilesSheet* w) { w->mergeDone(result, target); });
    };
    const QString description = tr("Merging movies into %1…").arg(QFileInfo(target).fileName());
    if (!background_->start(description.toStdString(), Viewer::BackgroundWork::AtQuit::kAwait, "qv-merge",
                            std::move(merge))) {
        MovieMerge::Result result;
        result.writeResult = kMergeStopped;
        result.failures.push_back("no worker thread");
        mergeDone(result, target);
    }
}

void QVMergeFilesSheet::mergeDone(const MovieMerge::Result& result, const QString& target) {
    setBusy(false, 0);
    if (result.limitReached)
        Platform::showAlert(this, tr("Error"),
                            tr("Total File Size exceeds 2 GB. The target file will stop at 2 GB."),
                            {tr("Close")}, {});
    if (result.writeResult != 0) {
        QString message = tr("Merge Failed");
        if (!result.failures.empty()) {
            message += '\n';
            for (const std::string& f : result.failures) message += '\n' + QString::fromStdString(f);
        }
        Platform::showAlert(this, tr("Error"), message, {tr("Close")}, {});
    } else {
        QString title = tr("Success");
        QString message = tr("Merge Completed");
        if (!result.failures.empty()) {
            // The others are merged; the files that could not be read are named.
            title = tr("Error");
            message += tr(", but these files could not be read and were left out:\n");
            for (const std::string& f : result.failures) message += '\n' + QString::fromStdString(f);
        }
        Platform::showAlert(this, title, message, {tr("Play File"), tr("Show File Location"), tr("Close")},
                            [target](int chosen) {
                                if (chosen == 0) Platform::openWithDefaultApplication(target);
                                if (chosen == 1)
                                    Platform::openWithDefaultApplication(QFileInfo(target).path());
                            });
    }
    emit mergeFinished(result.writeResult);
}

void QVMergeFilesSheet::setBusy(bool busy, int total) {
    merging_ = busy;
    if (busy) {
        currentProgress_ = 0;
        maxProgress_ = total;
    }
    progress_->setVisible(busy);
    progress_->setRange(0, std::max(1, maxProgress_));
    progress_->setValue(0);
    for (QWidget* w : std::initializer_list<QWidget*>{addButton_, removeButton_, mergeButton_, chooseButton_})
        w->setEnabled(!busy);
}

void QVMergeFilesSheet::setProgress(int done) {
    currentProgress_ = done;
    progress_->setValue(done);
}

}  // namespace Ui::Merge
