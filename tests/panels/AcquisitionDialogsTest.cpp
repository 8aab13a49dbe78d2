// SPDX-License-Identifier: GPL-3.0-or-later
// The acquisition dialogs and the Qt end of the status protocol, on the offscreen platform.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <thread>

#include "acquisition/Cooler.h"
#include "acquisition/CoolerControl.h"
#include "base/SettingsStore.h"
#include "common/OperatorRecorder.h"
#include "common/ScopedSettings.h"
#include "common/TempDir.h"
#include "libvyr/VyrSim.h"
#include "panels/PortSettingsDialog.h"
#include "panels/SetupSequenceDlg.h"
#include "panels/TemperatureSettingsDialog.h"
#include "shell/GrabStatusReceiver.h"

namespace {

template <typename T>
T* Child(QWidget* dialog, const char* name) {
    T* child = dialog->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

QCheckBox* Check(QWidget* dialog, const QString& caption) {
    for (QCheckBox* c : dialog->findChildren<QCheckBox*>())
        if (c->text() == caption) return c;
    return nullptr;
}

// --- Camera Port Settings --------------------------------------------------------------------

class PortSettingsDialogTest : public ::testing::Test {
  protected:
    void TearDown() override { VYRSimConfigure(nullptr); }
};

TEST_F(PortSettingsDialogTest, DevicesSortedByNameWithTheirDescriptions) {
    ASSERT_EQ(VYRSimConfigure("cameras = cam2, cam1\ncam2.model = LB-512\ngps = absent\n"), 0);
    CPortSettingsDialog dialog;
    auto* devices = Child<QComboBox>(&dialog, "devices");
    auto* description = Child<QLabel>(&dialog, "description");
    ASSERT_EQ(devices->count(), 2);
    EXPECT_EQ(devices->itemText(0), "cam1");
    EXPECT_EQ(devices->itemText(1), "cam2");
    const QString first = description->text();
    EXPECT_FALSE(first.isEmpty());
    devices->setCurrentIndex(1);
    EXPECT_NE(description->text(), first) << "each entry shows its own description";

    dialog.accept();
    EXPECT_EQ(dialog.ChosenName(), "cam2");
    EXPECT_NE(dialog.ChosenCode(), kTypedDeviceCode);
    EXPECT_EQ(dialog.ChosenDescription(), description->text().toStdString());
}

TEST_F(PortSettingsDialogTest, TypedNameGoesWithCode0x0102AndCancelGivesNothing) {
    ASSERT_EQ(VYRSimConfigure("cameras = vyrcam0\n"), 0);
    CPortSettingsDialog dialog;
    Child<QComboBox>(&dialog, "devices")->setEditText("mycam");
    dialog.accept();
    EXPECT_EQ(dialog.ChosenName(), "mycam");
    EXPECT_EQ(dialog.ChosenCode(), 0x0102);
    EXPECT_EQ(dialog.ChosenDescription(), "");

    dialog.reject();
    EXPECT_EQ(dialog.ChosenName(), "");
    EXPECT_EQ(dialog.ChosenCode(), 0);
}

TEST_F(PortSettingsDialogTest, NoDevicesFound) {
    ASSERT_EQ(VYRSimConfigure("cameras =\n"), 0) << "an empty camera list";
    CPortSettingsDialog dialog;
    EXPECT_EQ(Child<QComboBox>(&dialog, "devices")->count(), 0);
    EXPECT_EQ(Child<QLabel>(&dialog, "description")->text(), "No devices found.");
}

// --- Temperature Settings --------------------------------------------------------------------

TEST(TemperatureSettingsDialogTest, DefaultsAndStoringBeforeTheCheck) {
    ScopedSettings settings;
    OperatorRecorder recorder;
    CTemperatureSettingsDialog dialog;
    EXPECT_EQ(Child<QLineEdit>(&dialog, "setPoint")->text(), "25");
    EXPECT_EQ(Child<QLineEdit>(&dialog, "readInterval")->text(), "5");

    Child<QLineEdit>(&dialog, "readInterval")->setText("1");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Rejected) << "stays open";
    EXPECT_EQ(recorder.MessageTexts(),
              std::vector<std::string>{"Enter an integer between 2 and 100."});
    EXPECT_EQ(ReadSettingInt(kGrabSection, kReadIntervalKey, 0), 1) << "stored all the same";
    EXPECT_EQ(ReadSettingString(kGrabSection, kTemperatureKey, ""), "25.000000");

    recorder.Clear();
    Child<QLineEdit>(&dialog, "readInterval")->setText("10");
    Child<QLineEdit>(&dialog, "setPoint")->setText("60");
    dialog.accept();
    EXPECT_EQ(recorder.MessageTexts(),
              std::vector<std::string>{"Enter a number between -55 and 55."});
    EXPECT_EQ(ReadSettingDouble(kGrabSection, kTemperatureKey, "0"), 60.0);

    recorder.Clear();
    Child<QLineEdit>(&dialog, "setPoint")->setText("warm");
    dialog.accept();
    EXPECT_EQ(recorder.MessageTexts(), std::vector<std::string>{"Enter a number."});
    EXPECT_EQ(ReadSettingDouble(kGrabSection, kTemperatureKey, "0"), 60.0)
        << "text that is no number keeps the previous value";

    for (const char* good : {"-55", "55"}) {
        recorder.Clear();
        Child<QLineEdit>(&dialog, "setPoint")->setText(good);
        Check(&dialog, "Read temperature during exposure")->setChecked(true);
        dialog.accept();
        EXPECT_TRUE(recorder.MessageTexts().empty()) << good;
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.ReadInterval(), 10);
        EXPECT_EQ(ReadSettingInt(kGrabSection, kReadDuringExposureKey, 0), 1);
    }
}

TEST(TemperatureSettingsDialogTest, RampRateAndWarmUpAreOffUntilSetAndChecked) {
    ScopedSettings settings;
    OperatorRecorder recorder;
    CTemperatureSettingsDialog dialog;
    EXPECT_EQ(Child<QLineEdit>(&dialog, "rampRate")->text(), "0");
    EXPECT_FALSE(Check(&dialog, "Warm up before disconnecting")->isChecked());

    Child<QLineEdit>(&dialog, "rampRate")->setText("61");
    dialog.accept();
    EXPECT_EQ(recorder.MessageTexts(),
              std::vector<std::string>{"Enter a number between 0 and 60."});
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    recorder.Clear();
    Child<QLineEdit>(&dialog, "rampRate")->setText("2.5");
    Check(&dialog, "Warm up before disconnecting")->setChecked(true);
    dialog.accept();
    EXPECT_TRUE(recorder.MessageTexts().empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(ReadSettingString(kGrabSection, kRampRateKey, ""), "2.500000");
    EXPECT_EQ(ReadSettingInt(kGrabSection, kWarmUpKey, 0), 1);
}

// --- Setup Sequence --------------------------------------------------------------------------

class SetupSequenceDlgTest : public ::testing::Test {
  protected:
    void Accept(CSetupSequenceDlg& dialog, const std::string& prefix, const std::string& folder) {
        Child<QLineEdit>(&dialog, "prefix")->setText(QString::fromStdString(prefix));
        Child<QLineEdit>(&dialog, "folder")->setText(QString::fromStdString(folder));
        dialog.setResult(QDialog::Rejected);
        dialog.accept();
    }
    ScopedSettings settings_;
    OperatorRecorder recorder_;
    TempDir dir_;
};

TEST_F(SetupSequenceDlgTest, ChecksInOrderAndStoresEvenWhenOneFails) {
    CSetupSequenceDlg dialog;
    Child<QLineEdit>(&dialog, "count")->setText("3");
    Check(&dialog, "Append Date")->setChecked(true);
    Accept(dialog, "", "");
    Accept(dialog, "M31", "");
    Accept(dialog, "M31", (dir_.Path() / "missing").string());
    EXPECT_EQ(recorder_.MessageTexts(),
              (std::vector<std::string>{"Filename prefix is empty!", "Filename path is empty!",
                                        "Verify that the save path is valid!"}));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(ReadSettingInt(kSequenceSection, "Count", 0), 3);
    EXPECT_EQ(ReadSettingInt(kSequenceSection, "AppendDate", 0), 1);
    EXPECT_EQ(ReadSettingString(kSequenceSection, "FilenamePrefix", "?"), "M31");

    Accept(dialog, "M31", dir_.Path().string());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const SequenceSettings& s = dialog.Settings();
    EXPECT_EQ(s.folder, dir_.Path().string());
    EXPECT_EQ(s.count, 3);
    EXPECT_TRUE(s.appendDate);
    EXPECT_TRUE(s.overwrite) << "on by default";
}

TEST_F(SetupSequenceDlgTest, StartAndCountMustBeIntegers) {
    CSetupSequenceDlg dialog;
    Child<QLineEdit>(&dialog, "start")->setText("");
    Accept(dialog, "M31", dir_.Path().string());
    EXPECT_EQ(recorder_.MessageTexts(), std::vector<std::string>{"Enter an integer."});
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(ReadSettingString(kSequenceSection, "FilenamePrefix", "?"), "?");
}

TEST_F(SetupSequenceDlgTest, DeletedFolderIsShownEmpty) {
    const auto gone = dir_.Path() / "gone";
    std::filesystem::create_directory(gone);
    WriteSettingString(kSequenceSection, "FilenamePath", gone.string());
    WriteSettingString(kSequenceSection, "FilenamePrefix", "M31");
    std::filesystem::remove(gone);
    CSetupSequenceDlg dialog;
    EXPECT_EQ(Child<QLineEdit>(&dialog, "folder")->text(), "");
    dialog.accept();
    EXPECT_EQ(recorder_.MessageTexts(), std::vector<std::string>{"Filename path is empty!"});
}

// --- Status receiver -------------------------------------------------------------------------

TEST(GrabStatusReceiverTest, WorkerCallsRunOnTheUserInterfaceThreadInOrder) {
    CGrabStatusReceiver receiver;
    std::vector<std::string> seen;
    const auto ui = std::this_thread::get_id();
    receiver.SetHandlers(
        [&](const std::string& text) {
            EXPECT_EQ(std::this_thread::get_id(), ui);
            seen.push_back(text);
        },
        [&](int code, std::intptr_t value) -> std::intptr_t {
            EXPECT_EQ(std::this_thread::get_id(), ui);
            seen.push_back("code " + std::to_string(code));
            return value * 2;
        });
    std::intptr_t reply = 0;
    bool finished = false;
    std::thread worker([&] {
        receiver.PostGrabStatusText("Beginning...");
        receiver.PostGrabStatus(7, 1);
        reply = receiver.SendGrabStatus(2, 21);  // waits for the event loop
        receiver.PostGrabStatusText("Ready.");
        finished = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (seen.size() < 4 && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(reply, 42);
    EXPECT_EQ(seen, (std::vector<std::string>{"Beginning...", "code 7", "code 2", "Ready."}));

    EXPECT_EQ(receiver.SendGrabStatus(5, 4), 8) << "a call on this thread runs at once";
}

}  // namespace
