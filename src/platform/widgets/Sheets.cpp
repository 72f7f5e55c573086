#include "platform/widgets/Sheets.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>

#include <memory>
#include <utility>
#include <vector>

namespace Platform {

void openSheet(QDialog* dialog, std::function<void(int)> done) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(dialog->parentWidget() != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    auto once = std::make_shared<std::function<void(int)>>(std::move(done));
    QObject::connect(dialog, &QDialog::finished, dialog, [once](int result) {
        if (auto call = std::exchange(*once, {})) call(result);
    });
    dialog->open();
}

QMessageBox* showAlert(QWidget* window, const QString& title, const QString& message,
                       const QStringList& buttons, std::function<void(int)> done) {
    auto* box = new QMessageBox(window);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    box->setIcon(QMessageBox::Warning);
    std::vector<QAbstractButton*> added;
    for (int i = 0; i < buttons.size(); ++i) {
        QPushButton* b =
            box->addButton(buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        if (i == 0) box->setDefaultButton(b);
        added.push_back(b);
    }
    openSheet(box, [box, added = std::move(added), done = std::move(done)](int) {
        int chosen = -1;
        for (std::size_t i = 0; i < added.size(); ++i)
            if (box->clickedButton() == added[i]) chosen = static_cast<int>(i);
        if (done) done(chosen);
    });
    return box;
}

QDialog* openSheetOf(QWidget* window) {
    if (window != nullptr) {
        for (QDialog* d : window->findChildren<QDialog*>())
            if (d->isVisible()) return d;
        return nullptr;
    }
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d != nullptr && d->isVisible()) return d;
    return nullptr;
}

}  // namespace Platform
