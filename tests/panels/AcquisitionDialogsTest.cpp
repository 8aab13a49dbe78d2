// SPDX-License-Identifier: GPL-3.0-or-later
// The acquisition dialogs and the Qt end of the status protocol, on the offscreen platform.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Looks a child up by its object name and records a non-fatal failure when it is missing, so a
// renamed widget shows up as a named failure; the returned pointer is then null and the caller
// crashes on it.
template <typename T>
T* Child(QWidget* dialog, const char* name) {
    T* child = dialog->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Matches a checkbox by its visible caption, not its object name, and returns the first match; it
// records no failure, so a changed caption gives a null pointer to the caller.
QCheckBox* Check(QWidget* dialog, const QString& caption) {
    for (QCheckBox* c : dialog->findChildren<QCheckBox*>())
        if (c->text() == caption) return c;
    return nullptr;
}

// --- Camera Port Settings --------------------------------------------------------------------

class PortSettingsDialogTest : public ::testing::Test {
  protected:
    // Each test configures the simulation itself; after every test the teardown hands it nullptr.
    void TearDown() override { VYRSimConfigure(nullptr); }

    // The scan runs off the event loop; its result arrives as the operator would see it.
    static bool ScanEnds(const CPortSettingsDialog& dialog, int milliseconds = 10000) {
        // qWaitFor keeps the event loop running while it polls, which the scan's result needs in
        // order to reach the dialog; it returns false once the time runs out.
        return QTest::qWaitFor([&] { return !dialog.Scanning(); }, milliseconds);
    }
};

// A loopback TCP socket bound to a free port: listening, it takes connections and never says
// a word; closed, its port refuses them.
class LoopbackPort {
  public:
    // The address is zero-initialised, so sin_port is 0 and bind lets the system choose a free
    // port, which getsockname then reads back; on any failure port_ stays 0, which the tests check
    // before they use the port.
    explicit LoopbackPort(bool listening) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        // getsockname gives the port in network byte order.
        port_ = ntohs(address.sin_port);
        if (listening) {
            // The kernel completes and queues up to the backlog of connections; none is ever
            // accepted, so a client connects but no reply ever comes.
            listen(fd_, 4);
        } else {
            // Closing once the port is known frees it with no listener behind it; fd_ becomes -1
            // so the destructor does not close it a second time.
            close(fd_);
            fd_ = -1;
        }
    }
    // Closes only a descriptor that is still open, as a closed port has none.
    ~LoopbackPort() {
        if (fd_ >= 0) close(fd_);
    }
    // Same host:port form as the indi.server setting and the failure text the dialog shows.
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    int Port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(PortSettingsDialogTest, DevicesSortedByNameWithTheirDescriptions) {
    // The camera list is given out of order so that the dialog's sorting can be seen; gps = absent
    // keeps the list to the two cameras.
    ASSERT_EQ(VYRSimConfigure("cameras = cam2, cam1\ncam2.model = LB-512\ngps = absent\n"), 0);
    CPortSettingsDialog dialog;
    ASSERT_TRUE(ScanEnds(dialog));
    auto* devices = Child<QComboBox>(&dialog, "devices");
    auto* description = Child<QLabel>(&dialog, "description");
    ASSERT_EQ(devices->count(), 2);
    EXPECT_EQ(devices->itemText(0), "cam1");
    EXPECT_EQ(devices->itemText(1), "cam2");
    const QString first = description->text();
    EXPECT_FALSE(first.isEmpty());
    // The stream text is the reason printed on failure: an empty camera list and no server means
    // no source failed.
    EXPECT_TRUE(Child<QLabel>(&dialog, "scanFailure")->isHidden()) << "every source answered";
    devices->setCurrentIndex(1);
    EXPECT_NE(description->text(), first) << "each entry shows its own description";

    // A name picked from the list comes back with a code other than the one for typed names, and
    // with the description shown for it.
    dialog.accept();
    EXPECT_EQ(dialog.ChosenName(), "cam2");
    EXPECT_NE(dialog.ChosenCode(), kTypedDeviceCode);
    EXPECT_EQ(dialog.ChosenDescription(), description->text().toStdString());
}

TEST_F(PortSettingsDialogTest, TypedNameGoesWithCode0x0102AndCancelGivesNothing) {
    ASSERT_EQ(VYRSimConfigure("cameras = vyrcam0\n"), 0);
    CPortSettingsDialog dialog;
    ASSERT_TRUE(ScanEnds(dialog));
    // A name that is not in the list counts as typed: the test expects code 0x0102 and an empty
    // description for it.
    Child<QComboBox>(&dialog, "devices")->setEditText("mycam");
    dialog.accept();
    EXPECT_EQ(dialog.ChosenName(), "mycam");
    EXPECT_EQ(dialog.ChosenCode(), 0x0102);
    EXPECT_EQ(dialog.ChosenDescription(), "");

    // Rejecting clears the choice even after an earlier accept, so a cancelled dialog gives an
    // empty name and code 0.
    dialog.reject();
    EXPECT_EQ(dialog.ChosenName(), "");
    EXPECT_EQ(dialog.ChosenCode(), 0);
}

// An unreachable camera server is named with the reason, whether or not other sources list
// cameras; without any the dialog still says that nothing was found.
struct UnreachableCase {
    // The camera list given to the simulation; an empty string lists none.
    const char* cameras;
    // How many entries the dialog should list, from the simulation alone, because the server adds
    // none.
    int listed;
};

// GoogleTest names each case by its camera list in test output instead of dumping the struct's
// bytes.
void PrintTo(const UnreachableCase& c, std::ostream* out) {
    *out << '"' << c.cameras << '"';
}

class UnreachableServerTest : public PortSettingsDialogTest,
                              public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(UnreachableServerTest, TheDialogSaysWhichServerAndWhy) {
#ifndef LUMENTA_TEST_CAMERA_SERVER
    GTEST_SKIP() << "the camera library is built without its INDI backend";
#endif
    // A port that nobody listens on turns the connection attempt into a refusal, which produces
    // the "Connection refused" reason the test expects.
    const LoopbackPort closed(false);
    ASSERT_NE(closed.Port(), 0);
    ASSERT_EQ(VYRSimConfigure(("cameras = " + std::string(GetParam().cameras) +
                               "\nindi.server = " + closed.Address() + "\nindi.timeout = 5\n")
                                  .c_str()),
              0);
    CPortSettingsDialog dialog;
    // The dialog must be shown because Qt reports a child as visible only when its window is
    // visible as well.
    dialog.show();
    ASSERT_TRUE(ScanEnds(dialog));
    auto* failure = Child<QLabel>(&dialog, "scanFailure");
    EXPECT_TRUE(failure->isVisible());
    EXPECT_EQ(failure->text().toStdString(),
              "INDI server " + closed.Address() + " not reachable: Connection refused");
    EXPECT_EQ(Child<QComboBox>(&dialog, "devices")->count(), GetParam().listed);
    if (GetParam().listed == 0) {
        EXPECT_EQ(Child<QLabel>(&dialog, "description")->text(), kNoDevicesText);
    }
    EXPECT_EQ(dialog.cursor().shape(), Qt::ArrowCursor) << "the wait cursor goes with the scan";

    // Rescan asks again and says it again.
    QTest::mouseClick(Child<QPushButton>(&dialog, "rescan"), Qt::LeftButton);
    // The click starts a new scan at once, and the old failure text is hidden before any answer
    // arrives.
    EXPECT_TRUE(failure->isHidden()) << "the old reason goes while the scan runs";
    ASSERT_TRUE(ScanEnds(dialog));
    EXPECT_TRUE(failure->isVisible());
    EXPECT_EQ(Child<QComboBox>(&dialog, "devices")->count(), GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(PortSettings, UnreachableServerTest,
                         ::testing::Values(UnreachableCase{"", 0}, UnreachableCase{"vyrcam0", 1}));

TEST_F(PortSettingsDialogTest, ASilentServerLeavesTheDialogResponsiveAndCancelEndsTheScan) {
#ifndef LUMENTA_TEST_CAMERA_SERVER
    GTEST_SKIP() << "the camera library is built without its INDI backend";
#endif
    // The listening socket accepts the connection but never answers, so with indi.timeout = 60 the
    // scan is still waiting during the 300 ms below.
    const LoopbackPort silent(true);
    ASSERT_NE(silent.Port(), 0);
    ASSERT_EQ(VYRSimConfigure(
                  ("cameras = vyrcam0\nindi.server = " + silent.Address() + "\nindi.timeout = 60\n")
                      .c_str()),
              0);
    CPortSettingsDialog dialog;
    dialog.show();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // At 10 ms a tick, 300 ms gives about 30 ticks; at least 5 shows that the event loop was not
    // blocked by the scan.
    ticker.start(10);
    QTest::qWait(300);
    EXPECT_TRUE(dialog.Scanning()) << "the server has not answered";
    EXPECT_GE(ticks, 5) << "events are processed while the scan waits";
    EXPECT_EQ(dialog.cursor().shape(), Qt::WaitCursor);
    EXPECT_FALSE(Child<QPushButton>(&dialog, "rescan")->isEnabled());

    // A name typed meanwhile is kept when the list arrives.
    auto* devices = Child<QComboBox>(&dialog, "devices");
    // The text is typed while the scan runs; the list that arrives later must not replace it.
    QTest::keyClicks(devices->lineEdit(), "vyrcam");

    // Cancel is found by its caption because it has no object name to look it up by.
    QPushButton* cancel = nullptr;
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->text() == "Cancel") cancel = button;
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.ChosenName(), "");
    // A 10 s limit is far below the 60 s server timeout, so passing shows that cancelling cut the
    // wait short.
    ASSERT_TRUE(ScanEnds(dialog, 10000)) << "the scan ends long before the server's timeout";
    EXPECT_EQ(Child<QLabel>(&dialog, "scanFailure")->text().toStdString(),
              "INDI server " + silent.Address() + " not reachable: the scan was cancelled");
    // The one entry is vyrcam0 from the simulation.
    EXPECT_EQ(devices->count(), 1) << "the other sources are still listed";
    EXPECT_EQ(devices->currentText(), "vyrcam");
}

TEST_F(PortSettingsDialogTest, NoDevicesFound) {
    ASSERT_EQ(VYRSimConfigure("cameras =\n"), 0) << "an empty camera list";
    CPortSettingsDialog dialog;
    ASSERT_TRUE(ScanEnds(dialog));
    EXPECT_EQ(Child<QComboBox>(&dialog, "devices")->count(), 0);
    // An empty list alone is no failure: the description gives the text and the failure label
    // stays hidden.
    EXPECT_EQ(Child<QLabel>(&dialog, "description")->text(), "No devices found.");
    EXPECT_TRUE(Child<QLabel>(&dialog, "scanFailure")->isHidden());
}

// --- Temperature Settings --------------------------------------------------------------------

TEST(TemperatureSettingsDialogTest, DefaultsAndStoringBeforeTheCheck) {
    ScopedSettings settings;
    // The recorder collects the message texts the dialog reports, in order.
    OperatorRecorder recorder;
    CTemperatureSettingsDialog dialog;
    EXPECT_EQ(Child<QLineEdit>(&dialog, "setPoint")->text(), "25");
    EXPECT_EQ(Child<QLineEdit>(&dialog, "readInterval")->text(), "5");

    // An interval of 1 is outside 2 to 100, so accept shows a message and the dialog stays open,
    // yet the values are stored anyway; the set point is stored as text with six decimals.
    Child<QLineEdit>(&dialog, "readInterval")->setText("1");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Rejected) << "stays open";
    EXPECT_EQ(recorder.MessageTexts(),
              std::vector<std::string>{"Enter an integer between 2 and 100."});
    EXPECT_EQ(ReadSettingInt(kGrabSection, kReadIntervalKey, 0), 1) << "stored all the same";
    EXPECT_EQ(ReadSettingString(kGrabSection, kTemperatureKey, ""), "25.000000");

    recorder.Clear();
    Child<QLineEdit>(&dialog, "readInterval")->setText("10");
    // The interval is now valid, so the set point of 60, outside -55 to 55, gives the only
    // message, and 60 is still stored.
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

    // Both ends of the range are accepted, so the bounds are inclusive.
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

    // A ramp rate must lie between 0 and 60, so 61 is refused and the dialog stays open.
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
    // The result is set back to Rejected before each accept, so an Accepted left over from an
    // earlier call cannot hide a check that failed.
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
    // Each attempt fails a different check, in a fixed order: empty prefix first, then empty path,
    // then a folder that does not exist.
    Accept(dialog, "", "");
    Accept(dialog, "M31", "");
    // A path inside the temporary folder that is never created.
    Accept(dialog, "M31", (dir_.Path() / "missing").string());
    EXPECT_EQ(recorder_.MessageTexts(),
              (std::vector<std::string>{"Filename prefix is empty!", "Filename path is empty!",
                                        "Verify that the save path is valid!"}));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // The fields were stored even though every attempt failed; the prefix is the one from the last
    // attempt.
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

TEST_F(SetupSequenceDlgTest, AppendFilterIsOffUntilCheckedAndThenRemembered) {
    {
        CSetupSequenceDlg dialog;
        QCheckBox* filter = Check(&dialog, "Append Filter");
        ASSERT_NE(filter, nullptr);
        EXPECT_FALSE(filter->isChecked()) << "file names stay as they were without it";
        QTest::mouseClick(filter, Qt::LeftButton);
        Accept(dialog, "M31", dir_.Path().string());
        EXPECT_TRUE(dialog.Settings().appendFilter);
    }
    CSetupSequenceDlg again;
    EXPECT_TRUE(Check(&again, "Append Filter")->isChecked());
}

TEST_F(SetupSequenceDlgTest, StartAndCountMustBeIntegers) {
    CSetupSequenceDlg dialog;
    Child<QLineEdit>(&dialog, "start")->setText("");
    Accept(dialog, "M31", dir_.Path().string());
    EXPECT_EQ(recorder_.MessageTexts(), std::vector<std::string>{"Enter an integer."});
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Unlike the failed path checks, a failed integer check stores nothing, so the prefix keeps
    // its default "?".
    EXPECT_EQ(ReadSettingString(kSequenceSection, "FilenamePrefix", "?"), "?");
}

TEST_F(SetupSequenceDlgTest, DeletedFolderIsShownEmpty) {
    const auto gone = dir_.Path() / "gone";
    // The folder is created, stored and then removed, so the stored path points to nothing when
    // the dialog opens.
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
    // Both handlers check the thread they run on and log what they get; the code handler doubles
    // the value it is given as its reply.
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
    // The worker writes reply and finished, and the test reads them only after join, which orders
    // those writes before the reads.
    bool finished = false;
    std::thread worker([&] {
        receiver.PostGrabStatusText("Beginning...");
        receiver.PostGrabStatus(7, 1);
        // The blocking call returns only after the handler has run on the event loop: 21 doubled
        // gives 42.
        reply = receiver.SendGrabStatus(2, 21);  // waits for the event loop
        receiver.PostGrabStatusText("Ready.");
        finished = true;
    });
    QElapsedTimer timer;
    timer.start();
    // Events are processed until all four entries have arrived or 5 s have passed; the blocking
    // call cannot complete without this loop.
    while (seen.size() < 4 && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(reply, 42);
    EXPECT_EQ(seen, (std::vector<std::string>{"Beginning...", "code 7", "code 2", "Ready."}));

    // Called from the interface thread itself, the handler runs at once and returns 4 doubled, 8.
    EXPECT_EQ(receiver.SendGrabStatus(5, 4), 8) << "a call on this thread runs at once";
}

}  // namespace
