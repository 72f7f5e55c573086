#include "ui/app/ProgramLog.h"

#include "app/service/NVRService.h"
#include "app/service/ServiceSetup.h"
#include "ui/alerts/LoggerAlerts.h"
#include "viewer/log/Logger.h"
#include "viewer/support/AppInformation.h"

namespace Ui {

namespace {

// The support-ticket endpoint's path on the maker's web site.
constexpr const char* kSupportFormPath = "/store/index.php/support/createTicket";

Viewer::ReportSettings programReportSettings(const std::string& logFolder,
                                             const Viewer::AppInformation& info) {
    Viewer::ReportSettings settings;
    settings.productName = info.getFriendlyName();
    settings.productVersion = info.getBundleVersion();
    settings.serverErrorLog = logFolder + "/" + QVLib::NVRService::kErrorLogName;
    settings.supportEmail = info.getTechSupportEmailUrl();
    const std::string site = info.getAppUrl();
    if (!site.empty()) settings.supportFormUrl = QUrl(QString::fromStdString(site + kSupportFormPath));
    return settings;
}

}  // namespace

void installProgramLog(Viewer::Logger& log, const std::string& logFolder, const Viewer::AppInformation& app) {
    log.setSink(Viewer::Logger::makeSink(QVLib::ServiceSetup::errorLogWriter(logFolder)));
    log.setReportSettings(programReportSettings(logFolder, app));
    installLoggerAlerts(log);
}

}  // namespace Ui
