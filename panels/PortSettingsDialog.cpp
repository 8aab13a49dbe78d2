// SPDX-License-Identifier: GPL-3.0-or-later
#include "panels/PortSettingsDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <vector>

#include "acquisition/DeviceScan.h"
#include "libvyr/libvyr.h"

namespace {

constexpr int kCodeRole = Qt::UserRole;
constexpr int kDescriptionRole = Qt::UserRole + 1;

}  // namespace

struct CPortSettingsDialog::ScanResult {
    std::vector<ScannedDevice> entries;
    std::string failure;  // why a camera server could not be reached, "" when all answered
};

CPortSettingsDialog::CPortSettingsDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Camera Port Settings");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Device:", this));
    devices_ = new QComboBox(this);
    devices_->setObjectName("devices");
    devices_->setEditable(true);
    devices_->setInsertPolicy(QComboBox::NoInsert);
    // A typed name is taken as typed ("vyrcam" must not turn into "vyrcam0").
    devices_->setCompleter(nullptr);
    layout->addWidget(devices_);
    description_ = new QLabel(this);
    description_->setObjectName("description");
    layout->addWidget(description_);
    failure_ = new QLabel(this);
    failure_->setObjectName("scanFailure");
    failure_->setWordWrap(true);
    failure_->hide();
    layout->addWidget(failure_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    rescan_ = buttons->addButton("Rescan", QDialogButtonBox::ActionRole);
    rescan_->setObjectName("rescan");
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CPortSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CPortSettingsDialog::reject);
    connect(rescan_, &QPushButton::clicked, this, &CPortSettingsDialog::Scan);
    connect(devices_, &QComboBox::currentIndexChanged, this, &CPortSettingsDialog::ShowDescription);

    Scan();
}

CPortSettingsDialog::~CPortSettingsDialog() {
    StopScan();
    // The library ends its waits at once; only a connection attempt to a host that does not
    // answer at all may still hold the thread for its timeout.
    if (scanThread_.joinable()) scanThread_.join();
}

void CPortSettingsDialog::Scan() {
    if (scanning_) return;
    if (scanThread_.joinable()) scanThread_.join();
    scanning_ = true;
    rescan_->setEnabled(false);
    setCursor(Qt::WaitCursor);
    {
        const QSignalBlocker quiet(devices_);
        devices_->clear();
    }
    description_->setText(kScanningText);
    failure_->hide();
    scanThread_ = std::thread([this] {
        auto result = std::make_shared<ScanResult>();
        // Runs on the scan thread: nothing here touches a widget.
        result->entries = ListDevices(VYR_DEVICE_CAMERA, &result->failure);
        // The old consumer systems' parallel-port camera has no place on this host.
        std::stable_sort(
            result->entries.begin(), result->entries.end(),
            [](const ScannedDevice& a, const ScannedDevice& b) { return a.name < b.name; });
        // Queued to the dialog, so a dialog already gone drops it with its posted events.
        QMetaObject::invokeMethod(
            this, [this, result] { ShowScan(*result); }, Qt::QueuedConnection);
    });
}

void CPortSettingsDialog::ShowScan(const ScanResult& result) {
    if (scanThread_.joinable()) scanThread_.join();
    scanning_ = false;
    rescan_->setEnabled(true);
    unsetCursor();
    // A name the operator typed while the scan ran stays in the field.
    const QString typed = devices_->currentText();
    {
        const QSignalBlocker quiet(devices_);
        for (const ScannedDevice& entry : result.entries) {
            devices_->addItem(QString::fromStdString(entry.name));
            const int index = devices_->count() - 1;
            devices_->setItemData(index, entry.code, kCodeRole);
            devices_->setItemData(index, QString::fromStdString(entry.description),
                                  kDescriptionRole);
        }
    }
    if (devices_->count() == 0) {
        description_->setText(kNoDevicesText);
    } else {
        devices_->setCurrentIndex(0);
        ShowDescription(0);
    }
    if (!typed.isEmpty()) devices_->setEditText(typed);
    failure_->setText(QString::fromStdString(result.failure));
    failure_->setVisible(!result.failure.empty());
    emit scanFinished();
}

void CPortSettingsDialog::StopScan() {
    if (scanning_) VYRCancelDeviceScan();
}

void CPortSettingsDialog::ShowDescription(int index) {
    if (index >= 0) description_->setText(devices_->itemData(index, kDescriptionRole).toString());
}

void CPortSettingsDialog::accept() {
    const QString text = devices_->currentText();
    const int index = devices_->currentIndex();
    name_ = text.toStdString();
    if (index >= 0 && devices_->itemText(index) == text) {
        code_ = devices_->itemData(index, kCodeRole).toInt();
        chosenDescription_ = devices_->itemData(index, kDescriptionRole).toString().toStdString();
    } else {
        code_ = kTypedDeviceCode;
        chosenDescription_.clear();
    }
    StopScan();
    QDialog::accept();
}

void CPortSettingsDialog::reject() {
    name_.clear();
    code_ = 0;
    chosenDescription_.clear();
    StopScan();
    QDialog::reject();
}

std::optional<DeviceChoice> CPortSettingsDialog::Ask(QWidget* parent) {
    CPortSettingsDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return DeviceChoice{dialog.ChosenName(), dialog.ChosenCode()};
}
