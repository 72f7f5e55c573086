#include "ui/alerts/LoggerAlerts.h"

#include <QApplication>
#include <QUrl>

#include "platform/core/Launcher.h"
#include "platform/widgets/Sheets.h"
#include "viewer/log/Logger.h"

namespace Ui {

void installLoggerAlerts(Viewer::Logger& log) {
    log.setAlertPanel([](const QString& title, const QString& message, const QString& reportButton,
                         const QString& closeButton, std::function<void(bool)> answer) {
        Platform::showAlert(QApplication::activeWindow(), title, message, {reportButton, closeButton},
                            [answer = std::move(answer)](int chosen) { answer(chosen == 0); });
    });
    log.setUrlOpener([](const QUrl& url) { Platform::openUrl(url); });
}

}  // namespace Ui
