#include "ui/version/QVAdRecorder.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/core/Launcher.h"

namespace Ui::Version {

QString hyperlinkFromString(const QString& title, const QUrl& url) {
    return QStringLiteral("<a href=\"%1\" style=\"color:#0000ff; text-decoration:underline;\">%2</a>")
        .arg(QString::fromUtf8(url.toEncoded()).toHtmlEscaped(), title.toHtmlEscaped());
}

std::optional<QUrl> linkUrl(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

bool setTextField(QLabel* field, const QString& title, const QString& address, Qt::Alignment alignment) {
    const std::optional<QUrl> url = linkUrl(address);
    if (!url || field == nullptr) return false;
    field->setTextFormat(Qt::RichText);
    field->setText(hyperlinkFromString(title, *url));
    field->setAlignment(alignment);
    field->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    field->setOpenExternalLinks(false);
    field->setProperty("linkUrl", *url);
    return true;
}

QVAdRecorder* QVAdRecorder::create(QWidget* topView, const QVariantMap& reply,
                                   Platform::ITimerService& timers, LinkOpener openLink) {
    const QVariant ads = reply.value("ads");
    if (topView == nullptr || topView->parentWidget() == nullptr || ads.typeId() != QMetaType::QVariantList ||
        ads.toList().isEmpty())
        return nullptr;
    return new QVAdRecorder(topView, ads.toList(), timers, std::move(openLink));
}

QVAdRecorder::QVAdRecorder(QWidget* topView, QVariantList ads, Platform::ITimerService& timers,
                           LinkOpener openLink)
    : QWidget(topView->parentWidget()),
      topView_(topView),
      ads_(std::move(ads)),
      openLink_(std::move(openLink)),
      rotation_(timers) {
    setObjectName("QVAdRecorder");
    setAutoFillBackground(true);
    textLabel_ = new QLabel(this);
    textLabel_->setObjectName("adText");
    textLabel_->setTextFormat(Qt::PlainText);
    textLabel_->setWordWrap(true);
    textLabel_->setAlignment(Qt::AlignCenter);
    buttonView_ = new QLabel(this);
    buttonView_->setObjectName("adLink");
    close_ = new QPushButton(QStringLiteral("\u00d7"), this);
    close_->setObjectName("adClose");
    close_->setFlat(true);
    close_->setFixedSize(18, 18);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(textLabel_);
    texts->addWidget(buttonView_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 4, 4, 4);
    row->addLayout(texts, 1);
    row->addWidget(close_, 0, Qt::AlignTop);
    connect(close_, &QPushButton::clicked, this, &QVAdRecorder::onClose);
    connect(buttonView_, &QLabel::linkActivated, this, [this](const QString& link) {
        const std::optional<QUrl> url = linkUrl(link);
        if (!url) return;
        if (openLink_)
            openLink_(*url);
        else
            Platform::openUrl(*url);
    });

    // Under the view above: in its parent's box layout when it has one,
    // which then gives the space; else in the 60 points taken from its
    // bottom.
    QWidget* parent = topView->parentWidget();
    auto* box = qobject_cast<QBoxLayout*>(parent->layout());
    const int at = box ? box->indexOf(topView) : -1;
    if (at >= 0) {
        inLayout_ = true;
        setFixedHeight(kBannerHeight);
        box->insertWidget(at + 1, this);
    } else {
        growTopView(-kBannerHeight);
        const QRect top = topView->geometry();
        setGeometry(top.x(), top.y() + top.height(), top.width(), kBannerHeight);
        stackUnder(topView);
    }
    show();
    showNextAd();
}

void QVAdRecorder::growTopView(int d) {
    if (!topView_) return;
    // Widget y grows downward: the bottom edge moves, the top stays.
    QRect frame = topView_->geometry();
    frame.setHeight(frame.height() + d);
    topView_->setGeometry(frame);
}

void QVAdRecorder::showNextAd() {
    if (ads_.isEmpty()) return;
    const QVariantMap entry = ads_.at(currentIndex_ % ads_.size()).toMap();
    currentIndex_ = (currentIndex_ + 1) % ads_.size();
    const QString text = entry.value("text").toString();
    const QString button = entry.value("button").toString();
    const QString url = entry.value("url").toString();
    if (entry.contains("text") && entry.contains("button") && entry.contains("url") && linkUrl(url)) {
        adText_ = text;
        textLabel_->setText(text);
        setTextField(buttonView_, button, url);
    }
    rotation_.start(kRotation, [this] { showNextAd(); });
}

void QVAdRecorder::onClose() {
    rotation_.cancel();
    if (!inLayout_) growTopView(kBannerHeight);
    hide();
    setParent(nullptr);
    deleteLater();
}

}  // namespace Ui::Version
