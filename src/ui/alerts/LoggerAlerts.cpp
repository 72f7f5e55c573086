#include "ui/alerts/LoggerAlerts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

#include "platform/widgets/Sheets.h"
#include "viewer/log/Logger.h"

namespace Ui {

void installLoggerAlerts(Viewer::Logger& log) {
    log.setAlertPanel([](const QString& title, const QString& message, const QString& reportButton,
                         const QString& closeButton, std::function<void(bool)> answer) {
        Platform::showAlert(QApplication::activeWindow(), title, message, {reportButton, closeButton},
                            [answer = std::move(answer)](int chosen) { answer(chosen == 0); });
    });
    log.setUrlOpener([](const QUrl& url) { QDesktopServices::openUrl(url); });
}

}  // namespace Ui
