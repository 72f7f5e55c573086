#include "ui/export/sheets/QVExportTimelapseControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

#include "bridge/requests/RecorderJob.h"
#include "viewer/clients/StreamingClient.h"

namespace Ui::Export {

QVExportTimelapseControl::QVExportTimelapseControl(QVLib::Container* camera,
                                                   Viewer::IQVStreamingClient* client, QWidget* parent)
    : QWidget(parent), camera_(camera), client_(client) {
    setObjectName(QStringLiteral("QVExportTimelapseControl"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    timelapseCheckbox_ = new QCheckBox(tr("Time-lapse"), this);
    timelapseCheckbox_->setObjectName(QStringLiteral("timelapseCheckbox"));
    frequencyLabel_ = new QLabel(tr("One frame every"), this);
    frequencyControl_ = new QComboBox(this);
    frequencyControl_->setObjectName(QStringLiteral("timelapseFrequencyControl"));
    for (int count = 1; count <= Viewer::kTimelapseMaxCount; ++count)
        frequencyControl_->addItem(QString::number(count));
    frequencyControl_->setCurrentIndex(Viewer::kDefaultTimelapseCountIndex);
    unitsControl_ = new QComboBox(this);
    unitsControl_->setObjectName(QStringLiteral("timelapseUnitsControl"));
    for (const char* title : Viewer::kTimelapseUnitTitles) unitsControl_->addItem(tr(title));
    unitsControl_->setCurrentIndex(Viewer::kDefaultTimelapseUnitIndex);
    framerateLabel_ = new QLabel(tr("Frame rate"), this);
    fpsControl_ = new QComboBox(this);
    fpsControl_->setObjectName(QStringLiteral("exportFpsControl"));
    for (int fps : Viewer::kExportFrameRates) fpsControl_->addItem(QString::number(fps));
    fpsControl_->setCurrentIndex(Viewer::kDefaultExportFpsIndex);
    tzLabel_ = new QLabel(tr("Schedule"), this);
    tzControl_ = new QComboBox(this);
    tzControl_->setObjectName(QStringLiteral("tzControl"));

    grid->addWidget(timelapseCheckbox_, 0, 0, 1, 3);
    grid->addWidget(frequencyLabel_, 1, 0);
    grid->addWidget(frequencyControl_, 1, 1);
    grid->addWidget(unitsControl_, 1, 2);
    grid->addWidget(framerateLabel_, 2, 0);
    grid->addWidget(fpsControl_, 2, 1);
    grid->addWidget(new QLabel(tr("fps"), this), 2, 2);
    grid->addWidget(tzLabel_, 3, 0);
    grid->addWidget(tzControl_, 3, 1, 1, 2);

    // The interval and rate apply only to a time-lapse.
    auto follow = [this](bool on) {
        for (QWidget* w : {static_cast<QWidget*>(frequencyControl_), static_cast<QWidget*>(unitsControl_),
                           static_cast<QWidget*>(fpsControl_)})
            w->setEnabled(on);
    };
    connect(timelapseCheckbox_, &QCheckBox::toggled, this, follow);
    follow(false);
    loadTimezones();
}

QVExportTimelapseControl::~QVExportTimelapseControl() = default;

void QVExportTimelapseControl::setCamera(QVLib::Container* camera, Viewer::IQVStreamingClient* client) {
    camera_ = QVLib::AutoContainer(camera);
    if (client == client_) return;
    client_ = client;
    loadTimezones();
}

bool QVExportTimelapseControl::isTimelapse() const {
    return timelapseCheckbox_->isChecked();
}
void QVExportTimelapseControl::setIsTimelapse(bool on) {
    timelapseCheckbox_->setChecked(on);
}
int QVExportTimelapseControl::timelapseUnits() const {
    return unitsControl_->currentIndex();
}
void QVExportTimelapseControl::setTimelapseUnits(int index) {
    unitsControl_->setCurrentIndex(index);
}
int QVExportTimelapseControl::timelapseFrequency() const {
    return frequencyControl_->currentIndex();
}
void QVExportTimelapseControl::setTimelapseFrequency(int index) {
    frequencyControl_->setCurrentIndex(index);
}
int QVExportTimelapseControl::exportFps() const {
    return fpsControl_->currentIndex();
}
void QVExportTimelapseControl::setExportFps(int index) {
    fpsControl_->setCurrentIndex(index);
}

int QVExportTimelapseControl::timelapseInSeconds() const {
    return Viewer::timelapseSeconds(isTimelapse(), {timelapseUnits(), timelapseFrequency()});
}

void QVExportTimelapseControl::setTimelapseInSeconds(int seconds) {
    if (seconds == timelapseInSeconds()) return;
    if (seconds == 0) {
        setIsTimelapse(false);
        return;
    }
    setIsTimelapse(true);
    const Viewer::TimelapseChoice choice = Viewer::closestTimelapse(seconds);
    setTimelapseUnits(choice.unitIndex);
    setTimelapseFrequency(choice.countIndex);
}

int QVExportTimelapseControl::framerate() const {
    return fpsControl_->currentText().toInt();
}

void QVExportTimelapseControl::setFramerate(int framesPerSecond) {
    const int index = fpsControl_->findText(QString::number(framesPerSecond));
    if (index >= 0) fpsControl_->setCurrentIndex(index);
}

int QVExportTimelapseControl::tz() const {
    const int index = tzControl_->currentIndex();
    if (!timezones_ || index < 0 || index >= static_cast<int>(timezones_->size())) return 0;
    return (*timezones_)[static_cast<std::size_t>(index)];
}

void QVExportTimelapseControl::setTz(int id) {
    if (!timezones_) {
        initialTz_ = id;
        return;
    }
    for (std::size_t i = 0; i < timezones_->size(); ++i) {
        if ((*timezones_)[i] == id) {
            tzControl_->setCurrentIndex(static_cast<int>(i));
            return;
        }
    }
}

bool QVExportTimelapseControl::timezonesShown() const {
    return !tzControl_->isHidden();
}

void QVExportTimelapseControl::loadTimezones() {
    tzControl_->clear();
    tzControl_->hide();
    tzLabel_->hide();
    timezones_.reset();
    // A reply for an earlier client is dropped.
    token_ = std::make_shared<Token>();
    if (!client_) return;
    std::weak_ptr<Token> token = token_;
    client_->listTimezones([this, token](const Bridge::RecorderReply& reply) {
        if (token.expired() || !reply.ok() || !reply.list) return;
        std::vector<int> ids;
        for (QVLib::Container* child : reply.list->getChildren()) {
            ids.push_back(child->getParamInt(QVLib::ParamName::Id, true));
            tzControl_->addItem(QString::fromStdString(child->getParam(QVLib::ParamName::Name, true)));
        }
        timezones_ = std::move(ids);
        tzLabel_->show();
        tzControl_->show();
        setTz(initialTz_);
    });
}

}  // namespace Ui::Export
