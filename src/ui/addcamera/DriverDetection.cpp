#include "ui/addcamera/DriverDetection.h"

#include "bridge/requests/QVMHServer.h"
#include "ui/addcamera/AddCameraRules.h"

namespace Ui::AddCamera {

void sendAndForget(const std::shared_ptr<Bridge::QVMIServer>& server, Bridge::RecorderRequest request) {
    if (!server) return;
    std::shared_ptr<Bridge::RecorderJob> job = server->job(std::move(request));
    // The completion holds the job until it has run; the job hands its
    // completion over before calling it, so letting go there is safe.
    job->start([job](const Bridge::RecorderReply&) {});
}

DriverDetection::DriverDetection(QVLib::Container* camera, std::shared_ptr<Bridge::QVMIServer> server,
                                 Platform::ITimerService& timers)
    : camera_(camera), server_(std::move(server)), poll_(timers) {
    title_ =
        QStringLiteral("Detecting compatible drivers for camera: ") +
        QString::fromStdString(camera_ ? camera_->getParam(QVLib::ParamName::Address, true) : std::string());
}

DriverDetection::~DriverDetection() {
    if (!closed_->closed) {
        ended = nullptr;
        changed = nullptr;
        closeWithCode(-1);
    }
}

void DriverDetection::start() {
    if (createJob_ || closed_->closed || !server_ || !camera_) return;
    QVLib::AutoContainer detector = QVLib::Container::create();
    detector->setParam(QVLib::ParamName::Address, detectorAddress(*camera_));
    if (camera_->hasParam(QVLib::ParamName::UserName, false))
        detector->copyParamFrom(camera_.get(), QVLib::ParamName::UserName);
    if (camera_->hasParam(QVLib::ParamName::Password, false))
        detector->copyParamFrom(camera_.get(), QVLib::ParamName::Password);

    createJob_ = server_->job(
        {Bridge::RecorderOps::AddDriverDetector, Bridge::RecorderRequest::containerBody(detector.get())});
    std::shared_ptr<Closed> closed = closed_;
    std::shared_ptr<Bridge::QVMIServer> server = server_;
    createJob_->start([this, closed, server](const Bridge::RecorderReply& reply) {
        if (closed->closed) {
            // The detection ended while the recorder was creating the
            // detector: remove it now that its id is known.
            if (reply.ok() && reply.id != 0) {
                Bridge::RecorderRequest remove{Bridge::RecorderOps::DeleteDriverDetector};
                remove.resourceId = std::to_string(reply.id);
                sendAndForget(server, std::move(remove));
            }
            closed->lingering.reset();  // may destroy the job now calling
            return;
        }
        createJob_.reset();
        if (!reply.ok()) {
            title_ = QString::fromLatin1(kFailedTitle);
            notify();
            return;
        }
        detectorId_ = reply.id;
        scheduleCheckProgress();
    });
}

void DriverDetection::scheduleCheckProgress() {
    if (closed_->closed) return;
    poll_.start(kPollDelay, [this] { onCheckProgress(); });
}

void DriverDetection::onCheckProgress() {
    if (closed_->closed || statusJob_) return;
    statusContext_ = QVLib::Container::create(server_->container());
    statusContext_->setParamInt(QVLib::ParamName::Id, detectorId_);
    Bridge::RecorderRequest request{Bridge::RecorderOps::GetDriverDetector};
    request.context = statusContext_.get();
    statusJob_ = server_->job(std::move(request));
    statusJob_->start([this](const Bridge::RecorderReply& reply) {
        // The job is done; it goes once this call returns.
        std::unique_ptr<Bridge::RecorderJob> done = std::move(statusJob_);
        if (closed_->closed) return;
        if (!reply.ok() || !reply.value) {
            title_ = QString::fromLatin1(kFailedTitle);
            notify();
            return;
        }
        const QVariantMap status = reply.value->toMap();
        driversCount_ = Bridge::ReplyFields::readInt(text(status.value(QStringLiteral("max"))).toStdString());
        progress_ = Bridge::ReplyFields::readInt(text(status.value(QStringLiteral("current"))).toStdString());
        const QVariant found = status.value(QStringLiteral("found"));
        if (found.typeId() == QMetaType::QVariantList) {
            title_ = QStringLiteral("Choose a compatible driver:");
            setFoundDrivers(found.toList());
        }
        if (Bridge::ReplyFields::readBool(text(status.value(QStringLiteral("completed"))).toStdString())) {
            title_ = QStringLiteral("Driver detection complete.");
            notify();
            return;
        }
        notify();
        scheduleCheckProgress();
    });
}

void DriverDetection::stop() {
    closed_->closed = true;
    poll_.cancel();
    statusJob_.reset();
    if (createJob_) {
        // Kept running: its reply names the detector to remove.
        closed_->lingering = std::shared_ptr<Bridge::RecorderJob>(std::move(createJob_));
    }
}

void DriverDetection::closeWithCode(int code) {
    if (closed_->closed) return;
    stop();
    if (ended) ended(code);
    deleteDetector();
}

void DriverDetection::deleteDetector() {
    if (detectorId_ == 0) return;
    Bridge::RecorderRequest remove{Bridge::RecorderOps::DeleteDriverDetector};
    remove.resourceId = std::to_string(detectorId_);
    sendAndForget(server_, std::move(remove));
}

void DriverDetection::setFoundDrivers(const QVariantList& drivers) {
    std::optional<QString> keptType;
    if (selected_ && *selected_ >= 0 && *selected_ < foundDrivers_.size())
        keptType = text(foundDrivers_.at(*selected_).toMap().value(QStringLiteral("type")));
    foundDrivers_ = drivers;
    std::optional<int> row;
    if (keptType) {
        for (qsizetype i = 0; i < foundDrivers_.size(); ++i) {
            if (text(foundDrivers_.at(i).toMap().value(QStringLiteral("type"))) == *keptType) {
                row = static_cast<int>(i);
                break;
            }
        }
    }
    setSelectedDriver(row);
}

void DriverDetection::setSelectedDriver(std::optional<int> row) {
    selected_ = row;
    if (row && *row >= 0 && *row < foundDrivers_.size())
        chooseTitle_ = QStringLiteral("Choose Driver: ") +
                       text(foundDrivers_.at(*row).toMap().value(QStringLiteral("friendlyType")));
    notify();
}

std::optional<QString> DriverDetection::choosenDriverFriendlyName() const {
    if (!selected_ || *selected_ < 0 || *selected_ >= foundDrivers_.size()) return std::nullopt;
    const QVariantMap driver = foundDrivers_.at(*selected_).toMap();
    if (!driver.contains(QStringLiteral("friendlyType"))) return std::nullopt;
    return text(driver.value(QStringLiteral("friendlyType")));
}

QString DriverDetection::cellText(Column column, int row) const {
    if (row < 0 || row >= foundDrivers_.size()) return {};
    const QVariantMap driver = foundDrivers_.at(row).toMap();
    switch (column) {
        case Column::Driver:
            return simplifyDriverName(text(driver.value(QStringLiteral("friendlyType"))));
        case Column::Codec:
            return text(driver.value(QStringLiteral("codec")));
        case Column::Resolution:
            return text(driver.value(QStringLiteral("width"))) + QStringLiteral(" x ") +
                   text(driver.value(QStringLiteral("height")));
        case Column::Other:
            break;
    }
    return {};
}

}  // namespace Ui::AddCamera
