#include "platform/widgets/Sheets.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace {

QAbstractButton* buttonNamed(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return b;
    return nullptr;
}

TEST(Sheets, AnAlertIsModalToItsWindowAndReportsTheChosenButton) {
    QWidget window;
    window.resize(300, 200);
    window.show();
    QWidget other;
    other.show();
    const QStringList buttons{"Report error", "Close"};
    for (int answer = 0; answer < 2; ++answer) {
        int chosen = -2;
        Platform::showAlert(&window, "Login failed", "camera 1", buttons, [&](int c) { chosen = c; });
        QDialog* open = Platform::openSheetOf(&window);
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->windowModality(), Qt::WindowModal);
        EXPECT_EQ(Platform::openSheetOf(&other), nullptr);
        auto* box = qobject_cast<QMessageBox*>(open);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), buttonNamed(box, "Report error"));
        QPointer<QDialog> guard(open);
        buttonNamed(box, buttons[answer])->click();
        EXPECT_EQ(chosen, answer);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(guard.isNull()) << "the alert deletes itself";
    }
}

TEST(Sheets, ASheetReportsItsResultOnce) {
    QWidget window;
    window.show();
    auto* dialog = new QDialog(&window);
    int calls = 0;
    int result = -1;
    Platform::openSheet(dialog, [&](int r) {
        ++calls;
        result = r;
    });
    EXPECT_EQ(Platform::openSheetOf(&window), dialog);
    dialog->accept();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result, QDialog::Accepted);
}

}  // namespace
