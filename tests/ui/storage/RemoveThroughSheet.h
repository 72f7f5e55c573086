// Removing a span of recorded video as a user does: the window's remove
// sheet set to the span and its Remove button clicked, then the alert that
// tells the outcome.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QTest>

#include "platform/widgets/Sheets.h"
#include "support/Screenshot.h"
#include "ui/storage/QVCamStorageWindowControl.h"
#include "ui/storage/StorageSheets.h"

namespace QVTest {

// The sheet is saved as the screenshot `sheetShot` before the click. The
// alert once it shows within `waitMs`; null when no sheet or no alert came.
inline QMessageBox* removeThroughSheet(Ui::Storage::QVCamStorageWindowControl& window, double from, double to,
                                       const QString& sheetShot, int waitMs) {
    window.onRemove();
    auto* sheet = dynamic_cast<Ui::Storage::QVRemoveVideoSheet*>(Platform::openSheetOf(&window));
    if (sheet == nullptr) return nullptr;
    sheet->setStart(from);
    sheet->setEnd(to);
    QTest::qWait(200);
    saveScreenshot(*sheet, sheetShot);
    QTest::mouseClick(sheet->removeButton(), Qt::LeftButton);
    QMessageBox* alert = nullptr;
    [[maybe_unused]] const bool shown = QTest::qWaitFor(
        [&] {
            alert = dynamic_cast<QMessageBox*>(Platform::openSheetOf(&window));
            return alert != nullptr;
        },
        waitMs);
    return alert;
}

}  // namespace QVTest
