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

#include "libvyr/libvyr.h"

namespace {

struct DeviceEntry {
    std::string name;
    int code = 0;
    std::string description;
};

constexpr int kCodeRole = Qt::UserRole;
constexpr int kDescriptionRole = Qt::UserRole + 1;

}  // namespace

struct CPortSettingsDialog::ScanResult {
    std::vector<DeviceEntry> entries;
    std::string failure;  // why a camera server could not be reached, "" when all answered
};

namespace {

// Runs on the scan thread: nothing here touches a widget.
void RunScan(std::vector<DeviceEntry>& entries, std::string& failure) {
    VYRBeginDeviceScan(VYR_DEVICE_CAMERA);
    for (bool first = true;; first = false) {
        DeviceEntry entry;
        char name[VYR_DEVICE_NAME_SIZE] = {};
        char description[VYR_DEVICE_DESCRIPTION_SIZE] = {};
        const int result = first ? VYRFirstScannedDevice(&entry.code, name, description)
                                 : VYRNextScannedDevice(&entry.code, name, description);
        if (result != 0) break;
        name[VYR_DEVICE_NAME_SIZE - 1] = '\0';
        description[VYR_DEVICE_DESCRIPTION_SIZE - 1] = '\0';
        entry.name = name;
        entry.description = description;
        entries.push_back(std::move(entry));
    }
    VYREndDeviceScan();
    // The old consumer systems' parallel-port camera has no place on this host.
    char text[VYR_SCAN_FAILURE_SIZE] = {};
    if (VYRReadScanFailure(text) == 0) {
        text[VYR_SCAN_FAILURE_SIZE - 1] = '\0';
        failure = text;
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const DeviceEntry& a, const DeviceEntry& b) { return a.name < b.name; });
}

}  // namespace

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
        RunScan(result->entries, result->failure);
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
        for (const DeviceEntry& entry : result.entries) {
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
