#include "ui/settings/ScheduleEditor.h"

#include <array>

#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/theme/Theme.h"

namespace Ui::Settings {

namespace {

const char* const kDayNames[kDays] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

// Made once and shared by every schedule view: brighter green at the top.
const QLinearGradient& cellGradient() {
    static const QLinearGradient gradient = [] {
        QLinearGradient g(0, 0, 0, 1);
        g.setCoordinateMode(QGradient::ObjectMode);
        g.setColorAt(0, QColor::fromRgbF(0, 0.9f, 0, 1));
        g.setColorAt(1, QColor::fromRgbF(0, 0.6f, 0, 1));
        return g;
    }();
    return gradient;
}

}  // namespace

QVScheduleView::QVScheduleView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(75 + 24 * 14 + 10, 60 + 7 * 18 + 10);
}

void QVScheduleView::setTimeString(const std::string& text) {
    grid_.setText(text);
    update();
}

QRectF QVScheduleView::toWidget(const GridRect& rect) const {
    return QRectF(rect.x, height() - rect.top(), rect.width, rect.height);
}

QPoint QVScheduleView::cellCentre(int day, int hour) const {
    const ScheduleGeometry g = geometry();
    const GridRect row = g.rowRect(day);
    const GridRect cell{row.x + row.width * hour / 24, row.y, row.width / 24, row.height};
    return toWidget(cell).center().toPoint();
}

void QVScheduleView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const ScheduleGeometry g = geometry();
    const GridRect main = g.mainArea();
    const QColor textColour = QVMacTheme::currentTheme().searchTextColor();

    // Background: white rows and the day names beside them.
    p.setPen(textColour);
    for (int day = 0; day < kDays; ++day) {
        const GridRect row = g.rowRect(day);
        p.fillRect(toWidget(row), Qt::white);
        const QRectF name = toWidget({0, row.y, main.x - 2, row.height});
        p.drawText(name, Qt::AlignRight | Qt::AlignVCenter, QString::fromLatin1(kDayNames[day]));
    }

    // The hours that are on.
    for (int day = 0; day < kDays; ++day) {
        const GridRect row = g.rowRect(day);
        for (int hour = 0; hour < kHoursPerDay; ++hour) {
            if (!grid_.isOn(day, hour)) continue;
            const GridRect cell{g.xForTime(hour * 3600.0), row.y, row.width / 24, row.height};
            p.fillRect(toWidget(cell), cellGradient());
        }
    }

    // Hour lines over the cells, and the hours above the grid; a narrow
    // grid gets a smaller font so neighbouring hours stay apart.
    const std::array<HourLabel, 23> labels = g.hourLabels();
    const double hourWidth = labels[0].labelRect.width;
    const int widest = p.fontMetrics().horizontalAdvance(QStringLiteral("00"));
    if (widest + 2 > hourWidth && hourWidth > 4 && p.font().pointSizeF() > 0) {
        QFont small = p.font();
        small.setPointSizeF(small.pointSizeF() * (hourWidth - 2) / (widest + 2));
        p.setFont(small);
    }
    QPainterPath lines;
    for (const HourLabel& label : labels) {
        lines.moveTo(label.lineX, height() - main.y);
        lines.lineTo(label.lineX, height() - main.top());
        p.drawText(toWidget(label.labelRect), Qt::AlignCenter, label.text);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    p.strokePath(lines, QPen(QColor::fromRgbF(0.9f, 0.9f, 0.9f, 1), 1));
}

void QVScheduleView::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    // Only the primary button paints; a right click is no edit.
    if (!isEnabled() || event->button() != Qt::LeftButton) return;
    const QPointF at = event->position();
    if (grid_.mouseDown(geometry(), at.x(), height() - at.y())) {
        update();
        emit scheduleChanged();
    }
}

void QVScheduleView::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPointF at = event->position();
    if (grid_.mouseDragged(geometry(), at.x(), height() - at.y())) {
        update();
        emit scheduleChanged();
    }
}

void QVScheduleView::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) grid_.mouseUp();
}

QVScheduleControl::QVScheduleControl(QWidget* parent)
    : QWidget(parent),
      view_(new QVScheduleView(this)),
      templatesBox_(new QComboBox(this)),
      labelReset_(new QLabel(tr("Start from:"), this)),
      labelClick_(new QLabel(tr("Click an hour to switch it; drag to paint more hours the same way."), this)),
      recordingColorView_(new QLabel(this)),
      labelRecord_(new QLabel(tr("Record"), this)),
      nonRecordingColorView_(new QLabel(this)),
      labelDoNotRecord_(new QLabel(tr("Do not record"), this)) {
    setMinimumSize(view_->minimumSize());
    // The legend swatches: on in green, off in white.
    recordingColorView_->setAutoFillBackground(true);
    QPalette on = recordingColorView_->palette();
    on.setColor(QPalette::Window, QColor(Qt::green).darker(120));
    recordingColorView_->setPalette(on);
    nonRecordingColorView_->setAutoFillBackground(true);
    QPalette off = nonRecordingColorView_->palette();
    off.setColor(QPalette::Window, Qt::white);
    nonRecordingColorView_->setPalette(off);
    for (QLabel* swatch : {recordingColorView_, nonRecordingColorView_}) {
        swatch->setFrameShape(QFrame::Box);
        swatch->setFixedSize(14, 14);
    }

    for (const ScheduleTemplate& t : scheduleTemplates()) templatesBox_->addItem(tr(t.title));
    view_->setTimeString(scheduleTemplates()[0].text);
    templatesBox_->setCurrentIndex(0);
    // Only the user's choice loads a template.
    connect(templatesBox_, &QComboBox::activated, this, &QVScheduleControl::templatesBoxAction);
    QVMacTheme::setSheetControlsColor(
        {labelReset_, labelClick_, labelRecord_, labelDoNotRecord_, templatesBox_});
}

void QVScheduleControl::setSchedule(const std::string& text) {
    view_->setTimeString(text.empty() ? scheduleTemplates()[0].text : text);
}

void QVScheduleControl::templatesBoxAction(int index) {
    if (index < 0 || index >= static_cast<int>(scheduleTemplates().size())) return;
    view_->setTimeString(scheduleTemplates()[index].text);
    emit view_->scheduleChanged();
}

void QVScheduleControl::setReadOnly(bool readOnly) {
    view_->setEnabled(!readOnly);
    templatesBox_->setEnabled(!readOnly);
}

void QVScheduleControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    view_->setGeometry(rect());
    // The controls sit in the band the grid leaves free below itself.
    const int left = 10;
    const int firstRow = height() - 48;
    int x = left;
    labelReset_->adjustSize();
    labelReset_->move(x, firstRow + (templatesBox_->sizeHint().height() - labelReset_->height()) / 2);
    x += labelReset_->width() + 6;
    templatesBox_->adjustSize();
    templatesBox_->move(x, firstRow);
    x += templatesBox_->width() + 24;
    const int swatchY = firstRow + (templatesBox_->height() - 14) / 2;
    recordingColorView_->move(x, swatchY);
    labelRecord_->adjustSize();
    labelRecord_->move(x + 20, swatchY + (14 - labelRecord_->height()) / 2);
    x += 20 + labelRecord_->width() + 16;
    nonRecordingColorView_->move(x, swatchY);
    labelDoNotRecord_->adjustSize();
    labelDoNotRecord_->move(x + 20, swatchY + (14 - labelDoNotRecord_->height()) / 2);
    labelClick_->adjustSize();
    labelClick_->move(left, height() - 22);
}

}  // namespace Ui::Settings
