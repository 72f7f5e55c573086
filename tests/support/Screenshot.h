// Pictures of windows for tests that check what shows on screen: the window
// is grabbed as the display shows it and saved as a PNG beside the test's
// build folder, so a reviewer can look at it.
#pragma once

#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdlib>

namespace QVTest {

// Saves the window's picture as <build>/screenshots/<name>.png and returns it.
inline QImage saveScreenshot(QWidget& window, const QString& name, QString* path = nullptr) {
    const QImage image = window.grab().toImage();
    const QString folder = QString(QV_BINARY_DIR) + "/screenshots";
    QDir().mkpath(folder);
    const QString file = folder + "/" + name + ".png";
    image.save(file, "PNG");
    if (path != nullptr) *path = file;
    return image;
}

// How many pixels differ clearly between two pictures of one size inside `area`.
inline int changedPixels(const QImage& a, const QImage& b, const QRect& area) {
    int n = 0;
    const QRect r = area.intersected(a.rect()).intersected(b.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            n += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                     std::abs(qBlue(p) - qBlue(q)) >
                 60;
        }
    return n;
}

// How many pixels of the picture are dark (text, lines) inside `area`.
inline int darkPixels(const QImage& image, const QRect& area, int threshold = 100) {
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += qGray(image.pixel(x, y)) < threshold;
    return n;
}

}  // namespace QVTest
