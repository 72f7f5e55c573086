#include "ui/app/QuitWait.h"

#include <QEventLoop>
#include <QObject>
#include <QProgressDialog>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "QVLib/Util/LogLevel.h"
#include "viewer/context/work/BackgroundWork.h"

namespace Ui {

namespace {

QString stillWriting(const std::vector<std::string>& writes) {
    QStringList lines;
    for (const std::string& write : writes) lines << QString::fromStdString(write);
    return QObject::tr("Quitting once this is written:\n%1").arg(lines.join('\n'));
}

}  // namespace

std::vector<std::string> finishBackgroundWork(Viewer::BackgroundWork& background,
                                              std::chrono::milliseconds bound,
                                              std::chrono::milliseconds poll) {
    std::vector<std::string> writes = background.waitForWrites(std::chrono::milliseconds(0));
    if (writes.empty()) return writes;
    QVLib::logInfo(QVLib::LogTag::Ui, __FILE__, __LINE__, "quitting once the background work is written",
                   std::to_string(writes.size()));

    // The event loop keeps running: the window paints and answers, and the
    // workers' hand-overs are delivered (to no one, by now).
    QEventLoop loop;
    QProgressDialog window(stillWriting(writes), QObject::tr("Quit Now"), 0, 0);
    window.setWindowTitle(QObject::tr("Quitting"));
    window.setMinimumDuration(0);
    window.setAutoClose(false);
    window.setAutoReset(false);
    // "Quit Now", closing the window or Escape: the user quits at once.
    QObject::connect(&window, &QProgressDialog::canceled, &loop, &QEventLoop::quit);
    QObject::connect(&window, &QDialog::rejected, &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        writes = background.waitForWrites(std::chrono::milliseconds(0));
        if (writes.empty()) {
            loop.quit();
            return;
        }
        window.setLabelText(stillWriting(writes));
    });
    window.show();
    limit.start(bound);
    look.start(poll);
    loop.exec();
    look.stop();
    window.hide();

    writes = background.waitForWrites(std::chrono::milliseconds(0));
    if (!writes.empty()) {
        background.requestStop();
        std::string all;
        for (const std::string& write : writes) all += (all.empty() ? "" : "; ") + write;
        QVLib::logError(QVLib::LogTag::Ui, __FILE__, __LINE__,
                        "quit before this was written; nothing of it is left under its final name", all);
    }
    return writes;
}

}  // namespace Ui
