#include "ui/camera/sheets/QVRecEditCameraSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "QVLib/Container/ParamName.h"
#include "platform/widgets/Sheets.h"
#include "ui/addcamera/sheets/QVRecAddCameraSheet.h"
#include "ui/camera/sheets/QVRecMotionSheet.h"
#include "ui/theme/Theme.h"

namespace Ui::Camera {

QVRecEditCameraSheet::QVRecEditCameraSheet(std::shared_ptr<Viewer::QVIClient> client,
                                           QVLib::AutoContainer camera, CameraSheetServices services,
                                           QWidget* parent)
    : QDialog(parent), client_(std::move(client)), services_(std::move(services)) {
    setObjectName(QStringLiteral("QVRecEditCameraSheet"));
    EditCamera::Hooks hooks;
    hooks.changed = [this] { refresh(); };
    hooks.closeSheet = [this] { done(0); };
    hooks.log = services_.log;
    logic_ = std::make_unique<EditCamera>(serverOf(client_), std::move(camera), std::move(hooks));
    setWindowTitle(logic_->title());

    auto* layout = new QVBoxLayout(this);
    title_ = new QLabel(logic_->title(), this);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    layout->addWidget(title_);
    parameters_ = new Ui::AddCamera::ParametersView(logic_->table(), this,
                                                    QString::fromLatin1(EditCamera::kPasswordPlaceholder));
    layout->addWidget(parameters_, 1);
    busy_ = new QProgressBar(this);
    busy_->setRange(0, 0);
    busy_->setMaximumHeight(8);
    busy_->setTextVisible(false);
    layout->addWidget(busy_);
    auto* buttons = new QHBoxLayout;
    motion_ = new QPushButton(QStringLiteral("Motion Detection..."), this);
    buttons->addWidget(motion_);
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    save_ = new QPushButton(QStringLiteral("Save"), this);
    save_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    layout->addLayout(buttons);
    connect(save_, &QPushButton::clicked, this, [this] { logic_->onSave(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { logic_->onCancel(); });
    connect(motion_, &QPushButton::clicked, this, [this] { onSetupMotion(); });
    QVMacTheme::setSheetBackColor(*this);
    QVMacTheme::setSheetControlsColor({title_});
    resize(520, 560);

    logic_->windowDidLoad();
    refresh();
}

QVRecEditCameraSheet::~QVRecEditCameraSheet() = default;

QVRecEditCameraSheet* QVRecEditCameraSheet::open(const std::shared_ptr<Viewer::QVIClient>& client,
                                                 int cameraId, CameraSheetServices services, QWidget* window,
                                                 std::function<void(int)> done) {
    // The sheet edits and sends back the whole camera: the one of the
    // recorder's camera list, never the client's, which lacks its settings.
    const std::shared_ptr<Bridge::QVMIServer> server = serverOf(client);
    QVLib::Container* camera = server ? findListedCamera(*server, cameraId) : nullptr;
    if (camera == nullptr) return nullptr;
    auto* sheet = new QVRecEditCameraSheet(client, QVLib::AutoContainer(camera), std::move(services), window);
    Platform::openSheet(sheet, [done = std::move(done)](int code) {
        if (done) done(code);
    });
    return sheet;
}

void QVRecEditCameraSheet::refresh() {
    const bool working = logic_->isWorking();
    busy_->setVisible(working);
    const bool editable = !working && !logic_->isClosed() && !logic_->table().isLocked();
    save_->setEnabled(editable);
    motion_->setEnabled(editable);
    parameters_->setEnabled(!logic_->table().isLocked());
}

void QVRecEditCameraSheet::reject() {
    logic_->onCancel();
}

void QVRecEditCameraSheet::onSetupMotion() {
    if (motionSheet_ != nullptr) return;
    motionSheet_ = new QVRecMotionSheet(serverOf(client_), client_, QVLib::AutoContainer(logic_->camera()),
                                        services_, this);
    QPointer<QVRecMotionSheet> sheet = motionSheet_;
    Platform::openSheet(motionSheet_, [this, sheet](int code) {
        motionSheet_ = nullptr;
        // Cancel changes nothing and sends nothing.
        if (code == 0 || sheet.isNull()) return;
        logic_->applyMotion(sheet->settings(), sheet->savedPolygons());
    });
}

}  // namespace Ui::Camera
