#include "ui/storage/StorageSheets.h"

#include <QDateTime>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

#include "platform/widgets/Sheets.h"
#include "ui/storage/StorageRules.h"

namespace Ui::Storage {
namespace {

// Seconds between 1970-01-01 and 2001-01-01 (UTC).
constexpr double kReferenceEpochUnixSeconds = 978307200.0;
const QString kDateFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

QDateTime toDateTime(double date) {
    return QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(std::llround((date + kReferenceEpochUnixSeconds) * 1000)));
}

double fromDateTime(const QDateTime& moment) {
    return static_cast<double>(moment.toMSecsSinceEpoch()) / 1000.0 - kReferenceEpochUnixSeconds;
}

QDateTimeEdit* dateEditIn(QWidget* parent) {
    auto* edit = new QDateTimeEdit(parent);
    edit->setDisplayFormat(kDateFormat);
    edit->setCalendarPopup(true);
    return edit;
}

QHBoxLayout* buttonRow(QPushButton* cancel, QPushButton* ok) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(cancel);
    row->addWidget(ok);
    ok->setDefault(true);
    return row;
}

}  // namespace

QVRecTimePickerSheet::QVRecTimePickerSheet(double now, QWidget* parent)
    : QDialog(parent),
      date_(dateEditIn(this)),
      slider_(new QSlider(Qt::Horizontal, this)),
      duration_(new QLabel(this)),
      search_(new QPushButton(tr("Play"), this)),
      cancel_(new QPushButton(tr("Cancel"), this)) {
    setWindowTitle(tr("Play Recorded Video"));
    slider_->setRange(0, 4);
    slider_->setTickPosition(QSlider::TicksBelow);
    slider_->setPageStep(1);
    auto* form = new QFormLayout;
    form->addRow(tr("From:"), date_);
    auto* length = new QHBoxLayout;
    length->addWidget(slider_, 1);
    length->addWidget(duration_);
    form->addRow(tr("Length:"), length);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttonRow(cancel_, search_));
    connect(search_, &QPushButton::clicked, this, [this] { onSearch(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { onCancel(); });
    connect(slider_, &QSlider::valueChanged, this, [this] { showDuration(); });
    setDate(pickerInitialDate(now));
    setSliderPos(0);
    showDuration();
}

double QVRecTimePickerSheet::date() const {
    return fromDateTime(date_->dateTime());
}
void QVRecTimePickerSheet::setDate(double date) {
    date_->setDateTime(toDateTime(date));
}
int QVRecTimePickerSheet::sliderPos() const {
    return slider_->value();
}
void QVRecTimePickerSheet::setSliderPos(int pos) {
    slider_->setValue(pos);
}
int QVRecTimePickerSheet::durationInMinutes() const {
    return pickerDurationInMinutes(sliderPos());
}
void QVRecTimePickerSheet::showDuration() {
    duration_->setText(tr("%n minute(s)", nullptr, durationInMinutes()));
}

QVRemoveVideoSheet::QVRemoveVideoSheet(QWidget* parent)
    : QDialog(parent),
      name_(new QLabel(this)),
      start_(dateEditIn(this)),
      end_(dateEditIn(this)),
      remove_(new QPushButton(tr("Remove"), this)),
      cancel_(new QPushButton(tr("Cancel"), this)) {
    setWindowTitle(tr("Remove Recorded Video"));
    name_->setTextFormat(Qt::PlainText);
    auto* form = new QFormLayout;
    form->addRow(tr("Camera:"), name_);
    form->addRow(tr("From:"), start_);
    form->addRow(tr("To:"), end_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("The recorded video of this span is deleted from the recorder."), this));
    layout->addLayout(form);
    layout->addLayout(buttonRow(cancel_, remove_));
    connect(remove_, &QPushButton::clicked, this, [this] { onRemove(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { onCancel(); });
}

QString QVRemoveVideoSheet::cameraName() const {
    return name_->text();
}
void QVRemoveVideoSheet::setCameraName(const QString& name) {
    name_->setText(name);
}
double QVRemoveVideoSheet::start() const {
    return fromDateTime(start_->dateTime());
}
void QVRemoveVideoSheet::setStart(double date) {
    start_->setDateTime(toDateTime(date));
}
double QVRemoveVideoSheet::end() const {
    return fromDateTime(end_->dateTime());
}
void QVRemoveVideoSheet::setEnd(double date) {
    end_->setDateTime(toDateTime(date));
}

void openRecTimePicker(QWidget* window, double now, std::function<void(double, int)> done) {
    auto* sheet = new QVRecTimePickerSheet(now, window);
    QPointer<QVRecTimePickerSheet> held(sheet);
    Platform::openSheet(sheet, [held, done = std::move(done)](int code) {
        if (code == QVRecTimePickerSheet::kSearch && held && done)
            done(held->date(), held->durationInMinutes());
    });
}

}  // namespace Ui::Storage
