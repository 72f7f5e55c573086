#include "ui/addserver/QVSelectCameraModelSheet.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Util/Log.h"

namespace Ui {

namespace {

// Sorted as plain text, byte by byte and case-sensitive: " Generic" comes
// before every brand that begins with a letter or digit.
template <typename Map>
QStringList sortedKeys(const Map& map) {
    std::vector<std::string> keys;
    for (const auto& entry : map) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    QStringList out;
    for (const std::string& key : keys) out << QString::fromStdString(key);
    return out;
}

}  // namespace

QVSelectCameraModelSheet::QVSelectCameraModelSheet(const QVLib::DriverRegistry& drivers, QWidget* parent)
    : QDialog(parent),
      brands_(drivers.getBrandsInCategory(QVLib::IpCameraKind)),
      brandPopUp_(new QComboBox(this)),
      modelPopUp_(new QComboBox(this)),
      modelLabel_(new QLabel("Model:", this)),
      done_(new QPushButton("Done", this)),
      cancel_(new QPushButton("Cancel", this)) {
    setObjectName("selectCameraModelSheet");
    setWindowTitle("Camera Model");
    brandPopUp_->setObjectName("brandPopUp");
    modelPopUp_->setObjectName("modelPopUp");
    auto* column = new QVBoxLayout(this);
    column->addWidget(new QLabel("Select the brand and model of the camera:", this));
    auto* form = new QFormLayout;
    form->addRow("Brand:", brandPopUp_);
    form->addRow(modelLabel_, modelPopUp_);
    column->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(done_);
    done_->setDefault(true);
    column->addLayout(buttons);

    brandNames_ = sortedKeys(brands_);
    brandPopUp_->addItems(brandNames_);
    connect(brandPopUp_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0 && i != selectedBrandIndex_) setSelectedBrandIndex(i);
    });
    connect(modelPopUp_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0 && i != selectedModelIndex_) setSelectedModelIndex(i);
    });
    connect(done_, &QPushButton::clicked, this, [this] { done(kDone); });
    connect(cancel_, &QPushButton::clicked, this, [this] { done(kCancel); });

    // The first brand with a single model, else the last one.
    if (!brandNames_.isEmpty()) {
        int brand = 0;
        setSelectedBrandIndex(brand);
        while (hasManyModels_ && brand + 1 < brandNames_.size()) setSelectedBrandIndex(++brand);
    }
}

void QVSelectCameraModelSheet::setSelectedBrandIndex(int index) {
    if (index < 0 || index >= brandNames_.size()) return;
    selectedBrandIndex_ = index;
    const auto found = brands_.find(brandNames_[index].toStdString());
    if (found == brands_.end()) {
        QVLib::logError(__FILE__, __LINE__, "brand name not found", brandNames_[index].toStdString());
        setSelectedModelIndex(0);
        return;
    }
    selectedBrand_ = found->second;
    modelNames_ = sortedKeys(selectedBrand_);
    hasManyModels_ = selectedBrand_.size() > 1;
    {
        const QSignalBlocker quiet(brandPopUp_);
        brandPopUp_->setCurrentIndex(index);
    }
    {
        const QSignalBlocker quiet(modelPopUp_);
        modelPopUp_->clear();
        modelPopUp_->addItems(modelNames_);
    }
    modelPopUp_->setVisible(hasManyModels_);
    modelLabel_->setVisible(hasManyModels_);
    selectedModelIndex_ = -1;
    setSelectedModelIndex(0);
}

void QVSelectCameraModelSheet::setSelectedModelIndex(int index) {
    if (index < 0 || index >= modelNames_.size()) return;
    selectedModelIndex_ = index;
    const auto found = selectedBrand_.find(modelNames_[index].toStdString());
    selectedApi_ = found != selectedBrand_.end() ? found->second : nullptr;
    const QSignalBlocker quiet(modelPopUp_);
    modelPopUp_->setCurrentIndex(index);
}

QVLib::IHttpApi* QVSelectCameraModelSheet::selectedApi() const {
    if (!selectedApi_) QVLib::logError(__FILE__, __LINE__, "must be initialized", "");
    return selectedApi_;
}

}  // namespace Ui
