#include "ui/layouts/LayoutSheets.h"

#include "platform/widgets/Sheets.h"
#include "ui/layouts/QVLayoutEditView.h"
#include "ui/layouts/QVLayoutEditWindow.h"
#include "ui/layouts/QVLayoutListWindow.h"
#include "viewer/display/Display.h"

namespace Ui::Layouts {

QVLayoutEditWindow* openLayoutEditor(QWidget* window, Viewer::QVDisplay& display,
                                     std::function<void(int added)> done) {
    auto* editor = new QVLayoutEditWindow(window);
    Platform::openSheet(editor, [editor, &display, done = std::move(done)](int result) {
        int added = -1;
        if (result == QVLayoutEditWindow::kAdd) {
            display.addLayout(editor->view()->layout());
            added = static_cast<int>(display.layouts().size()) - 1;
        }
        if (done) done(added);
    });
    return editor;
}

QVLayoutListWindow* openLayoutList(QWidget* window, Viewer::QVDisplay& display, std::function<void()> done) {
    auto* list = new QVLayoutListWindow(display, window);
    Platform::openSheet(list, [done = std::move(done)](int) {
        if (done) done();
    });
    return list;
}

}  // namespace Ui::Layouts
