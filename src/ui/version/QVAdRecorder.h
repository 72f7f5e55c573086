// The banner under the cameras sidebar: the entries of a version-check
// reply's "ads" list, one at a time, each a text and a link, rotating every
// ten minutes until the user closes it.
//
// Only http and https links are shown; an entry with another link, or
// without its text, title or link, is skipped and leaves the banner as it
// was. Texts from the reply are shown as plain text.
//
// Threads: main thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

#include "platform/core/Timers.h"

class QLabel;
class QPushButton;

namespace Ui::Version {

// The link as rich text: the title escaped, the link blue and underlined.
QString hyperlinkFromString(const QString& title, const QUrl& url);
// The address as a link target; none unless it is an http or https address
// with a host.
std::optional<QUrl> linkUrl(const QString& address);
// Shows the title as a clickable link to the address in the label, aligned
// as given; false (the label unchanged) for an address that is not http or
// https.
bool setTextField(QLabel* field, const QString& title, const QString& address,
                  Qt::Alignment alignment = Qt::AlignCenter);

class QVAdRecorder final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kBannerHeight = 60;
    static constexpr std::chrono::milliseconds kRotation{600000};
    // Opens a clicked link (the desktop's browser unless given).
    using LinkOpener = std::function<void(const QUrl& url)>;

    // Makes the banner under `topView` from the reply: null, adding nothing,
    // unless "ads" is a non-empty array. The banner is a child of
    // `topView`'s parent; the timer service outlives it.
    static QVAdRecorder* create(QWidget* topView, const QVariantMap& reply, Platform::ITimerService& timers,
                                LinkOpener openLink = {});

    QString adText() const { return adText_; }
    int currentIndex() const { return currentIndex_; }
    QLabel* textLabel() const { return textLabel_; }
    QLabel* buttonView() const { return buttonView_; }
    QPushButton* closeButton() const { return close_; }

    // Shows the entry at the current index (wrapping) and moves on; then
    // waits kRotation for the next.
    void showNextAd();
    // Gives the space back to the view above and removes the banner.
    void onClose();

  private:
    QVAdRecorder(QWidget* topView, QVariantList ads, Platform::ITimerService& timers, LinkOpener openLink);
    // `topView`'s height grows by d at its bottom (d < 0 frees space).
    void growTopView(int d);

    QPointer<QWidget> topView_;
    QVariantList ads_;
    int currentIndex_ = 0;
    QString adText_;
    QLabel* textLabel_ = nullptr;
    QLabel* buttonView_ = nullptr;
    QPushButton* close_ = nullptr;
    LinkOpener openLink_;
    Platform::DelayedCall rotation_;
    bool inLayout_ = false;
};

}  // namespace Ui::Version
