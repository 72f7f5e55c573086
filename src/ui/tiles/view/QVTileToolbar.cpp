#include "ui/tiles/view/QVTileToolbar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QToolButton>
#include <QWidget>

#include <algorithm>

namespace Ui {

namespace {

constexpr int kGlyphSize = 16;
const QColor kGlyphColour(235, 235, 235);
const QColor kDisabledGlyphColour(110, 110, 110);
const QColor kRecordColour(230, 40, 40);
// Text and glyphs on the toolbar: near white; dimmed when the button is off.
const char* const kButtonStyle =
    "QToolButton { color: rgb(235, 235, 235); border: 1px solid transparent; border-radius: 4px; padding: "
    "1px 3px; }"
    "QToolButton:hover { border-color: rgb(150, 150, 150); }"
    "QToolButton:checked { background: rgba(255, 255, 255, 70); }"
    "QToolButton:disabled { color: rgb(110, 110, 110); }";

using Paint = void (*)(QPainter&, const QColor&);

QPixmap drawGlyph(Paint paint, const QColor& colour) {
    QPixmap pixmap(kGlyphSize, kGlyphSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    paint(p, colour);
    return pixmap;
}

QIcon icon(Paint paint, const QColor& colour = kGlyphColour) {
    QIcon result;
    result.addPixmap(drawGlyph(paint, colour), QIcon::Normal);
    result.addPixmap(drawGlyph(paint, kDisabledGlyphColour), QIcon::Disabled);
    return result;
}

QPen pen(const QColor& colour, double width = 1.6) {
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void paintFullScreen(QPainter& p, const QColor& c) {
    p.setPen(pen(c));
    p.drawPolyline(QPolygonF({{2, 6}, {2, 2}, {6, 2}}));
    p.drawPolyline(QPolygonF({{10, 2}, {14, 2}, {14, 6}}));
    p.drawPolyline(QPolygonF({{14, 10}, {14, 14}, {10, 14}}));
    p.drawPolyline(QPolygonF({{6, 14}, {2, 14}, {2, 10}}));
}

void paintPtz(QPainter& p, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(QPolygonF({{8, 1}, {11, 5}, {5, 5}}));
    p.drawPolygon(QPolygonF({{8, 15}, {5, 11}, {11, 11}}));
    p.drawPolygon(QPolygonF({{1, 8}, {5, 5}, {5, 11}}));
    p.drawPolygon(QPolygonF({{15, 8}, {11, 11}, {11, 5}}));
    p.drawEllipse(QPointF(8, 8), 1.5, 1.5);
}

void paintZoom(QPainter& p, const QColor& c) {
    p.setPen(pen(c));
    p.drawEllipse(QPointF(6.5, 6.5), 4.5, 4.5);
    p.setPen(pen(c, 2.4));
    p.drawLine(QPointF(10, 10), QPointF(14.5, 14.5));
}

void paintSnap(QPainter& p, const QColor& c) {
    p.setPen(pen(c));
    p.drawRoundedRect(QRectF(1.5, 4.5, 13, 9.5), 2, 2);
    p.drawRect(QRectF(5.5, 2.5, 5, 2));
    p.drawEllipse(QPointF(8, 9.2), 2.6, 2.6);
}

void paintReplay(QPainter& p, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(QPolygonF({{1, 8}, {8, 3}, {8, 13}}));
    p.drawPolygon(QPolygonF({{8, 8}, {15, 3}, {15, 13}}));
}

void paintTime(QPainter& p, const QColor& c) {
    p.setPen(pen(c));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(8, 8), 6.2, 6.2);
    p.drawPolyline(QPolygonF({{8, 4}, {8, 8}, {11, 10}}));
}

void paintRecord(QPainter& p, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(8, 8), 5.5, 5.5);
}

void paintLive(QPainter& p, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(QPolygonF({{1, 3}, {7, 8}, {1, 13}}));
    p.drawPolygon(QPolygonF({{7, 3}, {13, 8}, {7, 13}}));
    p.drawRect(QRectF(13, 3, 2, 10));
}

void paintSpeakerBody(QPainter& p, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(QPolygonF({{1, 6}, {4, 6}, {8, 2}, {8, 14}, {4, 10}, {1, 10}}));
}

void paintSpeaker(QPainter& p, const QColor& c) {
    paintSpeakerBody(p, c);
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(c, 1.3));
    p.drawArc(QRectF(6, 5, 5, 6), -60 * 16, 120 * 16);
    p.drawArc(QRectF(5, 2, 9, 12), -60 * 16, 120 * 16);
}

void paintSpeakerMuted(QPainter& p, const QColor& c) {
    paintSpeakerBody(p, c);
    p.setPen(pen(c, 1.6));
    p.drawLine(QPointF(10, 5.5), QPointF(15, 10.5));
    p.drawLine(QPointF(15, 5.5), QPointF(10, 10.5));
}

void paintSpeakerUnavailable(QPainter& p, const QColor& c) {
    paintSpeakerBody(p, c);
    // A red bar across the speaker: there is no output to play through.
    p.setPen(pen(kRecordColour, 2.2));
    p.drawLine(QPointF(1.5, 14.5), QPointF(14.5, 1.5));
}

}  // namespace

QIcon tileGlyph(TileGlyph glyph) {
    switch (glyph) {
        case TileGlyph::kFullScreen:
            return icon(paintFullScreen);
        case TileGlyph::kPtz:
            return icon(paintPtz);
        case TileGlyph::kZoom:
            return icon(paintZoom);
        case TileGlyph::kSnap:
            return icon(paintSnap);
        case TileGlyph::kReplay:
            return icon(paintReplay);
        case TileGlyph::kTime:
            return icon(paintTime);
        case TileGlyph::kRecord:
            return icon(paintRecord, kRecordColour);
        case TileGlyph::kLive:
            return icon(paintLive);
    }
    return {};
}

QIcon tileSpeakerIcon() {
    QIcon result;
    result.addPixmap(drawGlyph(paintSpeaker, kGlyphColour), QIcon::Normal, QIcon::Off);
    result.addPixmap(drawGlyph(paintSpeakerMuted, kGlyphColour), QIcon::Normal, QIcon::On);
    result.addPixmap(drawGlyph(paintSpeaker, kDisabledGlyphColour), QIcon::Disabled, QIcon::Off);
    result.addPixmap(drawGlyph(paintSpeakerMuted, kDisabledGlyphColour), QIcon::Disabled, QIcon::On);
    return result;
}

QIcon tileSpeakerUnavailableIcon() {
    const QPixmap pixmap = drawGlyph(paintSpeakerUnavailable, kGlyphColour);
    QIcon result;
    result.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    result.addPixmap(pixmap, QIcon::Normal, QIcon::On);
    return result;
}

namespace {

QToolButton* makeButton(QWidget* parent, const QString& text, const QString& toolTip, const QIcon& glyph,
                        bool checkable) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(toolTip);
    button->setCheckable(checkable);
    button->setAutoRaise(true);
    button->setIcon(glyph);
    button->setIconSize(QSize(kGlyphSize, kGlyphSize));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setStyleSheet(QString::fromLatin1(kButtonStyle));
    return button;
}

}  // namespace

QVTileToolbar::QVTileToolbar(QWidget* toolbar, QWidget* playbackBar)
    : toolbar_(toolbar), playbackBar_(playbackBar) {
    auto* tools = new QHBoxLayout(toolbar_);
    tools->setContentsMargins(kMargin, 0, kMargin, 0);
    tools->setSpacing(2);
    buttons_.fullScreen = makeButton(toolbar_, QApplication::translate("QVTileToolbar", "Full"),
                                     QApplication::translate("QVTileToolbar", "Full Screen"),
                                     tileGlyph(TileGlyph::kFullScreen), true);
    buttons_.ptz = makeButton(toolbar_, QApplication::translate("QVTileToolbar", "PTZ"),
                              QApplication::translate("QVTileToolbar", "Pan, Tilt and Zoom"),
                              tileGlyph(TileGlyph::kPtz), true);
    buttons_.zoom = makeButton(toolbar_, QApplication::translate("QVTileToolbar", "Zoom"),
                               QApplication::translate("QVTileToolbar", "Digital Zoom"),
                               tileGlyph(TileGlyph::kZoom), true);
    buttons_.snap = makeButton(toolbar_, QApplication::translate("QVTileToolbar", "Snap"),
                               QApplication::translate("QVTileToolbar", "Save Image"),
                               tileGlyph(TileGlyph::kSnap), false);
    buttons_.replay = makeButton(toolbar_, QApplication::translate("QVTileToolbar", "Replay"),
                                 QApplication::translate("QVTileToolbar", "Instant Replay"),
                                 tileGlyph(TileGlyph::kReplay), true);
    buttons_.time = makeButton(toolbar_, QApplication::translate("QVTileToolbar", "Time"),
                               QApplication::translate("QVTileToolbar", "Play Recorded Video from a Time"),
                               tileGlyph(TileGlyph::kTime), false);
    buttons_.record = makeButton(toolbar_, QApplication::translate("QVTileToolbar", "Rec"),
                                 QApplication::translate("QVTileToolbar", "Record Movie"),
                                 tileGlyph(TileGlyph::kRecord), true);
    buttons_.mute = makeButton(toolbar_, QApplication::translate("QVTileToolbar", "Audio"),
                               QApplication::translate("QVTileToolbar", "Mute"), tileSpeakerIcon(), true);
    for (QToolButton* b : {buttons_.fullScreen, buttons_.ptz, buttons_.zoom, buttons_.snap, buttons_.replay,
                           buttons_.time, buttons_.record, buttons_.mute})
        tools->addWidget(b);
    tools->addStretch();

    auto* playback = new QHBoxLayout(playbackBar_);
    playback->setContentsMargins(kMargin, 0, kMargin, 0);
    buttons_.live = makeButton(playbackBar_, QApplication::translate("QVTileToolbar", "Live"),
                               QApplication::translate("QVTileToolbar", "Go to the Newest Picture"),
                               tileGlyph(TileGlyph::kLive), false);
    playback->addWidget(buttons_.live);
}

int QVTileToolbar::neededWidth() const {
    // Every button counts, shown or not, so that the look does not change
    // when the mute or record button comes and goes; the time button only
    // counts where it shows.
    const auto* tools = static_cast<const QHBoxLayout*>(toolbar_->layout());
    const std::vector<QToolButton*> all = {buttons_.fullScreen, buttons_.ptz,    buttons_.zoom,
                                           buttons_.snap,       buttons_.replay, buttons_.time,
                                           buttons_.record,     buttons_.mute};
    int width = 4 * kMargin;
    int counted = 0;
    for (QToolButton* b : all) {
        if (std::find(leftOut_.begin(), leftOut_.end(), b) != leftOut_.end()) continue;
        // The time button belongs to cameras that record; other tiles keep its room.
        if (b == buttons_.time && b->isHidden()) continue;
        width += b->sizeHint().width();
        ++counted;
    }
    width += std::max(0, counted - 1) * tools->spacing();
    width += buttons_.live->sizeHint().width();
    return width;
}

void QVTileToolbar::fit(int width) {
    for (QToolButton* b : leftOut_) b->setMaximumWidth(QWIDGETSIZE_MAX);
    leftOut_.clear();
    labels_ = true;
    const std::vector<QToolButton*> all = {buttons_.fullScreen, buttons_.ptz,    buttons_.zoom,
                                           buttons_.snap,       buttons_.replay, buttons_.time,
                                           buttons_.record,     buttons_.mute,   buttons_.live};
    // The clock needs no word beside it: the time button is a glyph with its tool tip.
    for (QToolButton* b : all)
        b->setToolButtonStyle(b == buttons_.time ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    if (neededWidth() > width) {
        labels_ = false;
        for (QToolButton* b : all) b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
    // Left out first: the ones a small tile needs least.
    for (QToolButton* b :
         {buttons_.replay, buttons_.time, buttons_.zoom, buttons_.ptz, buttons_.fullScreen}) {
        if (neededWidth() <= width) break;
        leftOut_.push_back(b);
    }
    // A left-out button takes no room; its shown state stays the tile's.
    for (QToolButton* b : leftOut_) b->setMaximumWidth(0);
    toolbar_->updateGeometry();
    playbackBar_->updateGeometry();
}

}  // namespace Ui
