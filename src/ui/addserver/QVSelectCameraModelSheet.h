// Asks which camera a discovered device is: a brand pop-up and a model
// pop-up (shown only when the brand has several models) filled from the
// viewer's camera drivers, ending with 1 (Done) or 0 (Cancel). After 1 the
// owner reads selectedApi().
//
// Threads: main thread only.
#pragma once

#include <QDialog>
#include <QStringList>

#include <map>
#include <string>

class QComboBox;
class QLabel;
class QPushButton;

namespace QVLib {
class DriverRegistry;
class IHttpApi;
}  // namespace QVLib

namespace Ui {

class QVSelectCameraModelSheet final : public QDialog {
  public:
    static constexpr int kDone = 1;
    static constexpr int kCancel = 0;

    // Lists the camera drivers (kind 1) of `drivers` by brand and model and
    // opens on the first brand, in sorted order, that has a single model.
    explicit QVSelectCameraModelSheet(const QVLib::DriverRegistry& drivers, QWidget* parent = nullptr);

    const QStringList& brandNames() const { return brandNames_; }
    const QStringList& modelNames() const { return modelNames_; }
    int selectedBrandIndex() const { return selectedBrandIndex_; }
    // Chooses a brand and its first model.
    void setSelectedBrandIndex(int index);
    int selectedModelIndex() const { return selectedModelIndex_; }
    void setSelectedModelIndex(int index);
    // Whether the brand has more than one model (the model pop-up shows).
    bool hasManyModels() const { return hasManyModels_; }
    // The driver of the chosen model; null only when no driver is listed.
    QVLib::IHttpApi* selectedApi() const;

    QComboBox* brandPopUp() const { return brandPopUp_; }
    QComboBox* modelPopUp() const { return modelPopUp_; }
    QPushButton* doneButton() const { return done_; }
    QPushButton* cancelButton() const { return cancel_; }

  private:
    using Models = std::map<std::string, QVLib::IHttpApi*>;

    std::map<std::string, Models> brands_;
    QStringList brandNames_;
    int selectedBrandIndex_ = -1;
    Models selectedBrand_;
    QStringList modelNames_;
    int selectedModelIndex_ = -1;
    bool hasManyModels_ = false;
    QVLib::IHttpApi* selectedApi_ = nullptr;

    QComboBox* brandPopUp_;
    QComboBox* modelPopUp_;
    QLabel* modelLabel_;
    QPushButton* done_;
    QPushButton* cancel_;
};

}  // namespace Ui
