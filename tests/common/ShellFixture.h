// SPDX-License-Identifier: GPL-3.0-or-later
// A started program for the shell tests: the application with its main window and the
// "Grab Window", on a settings store of the test's own, with operator messages recorded and
// file dialogs answered by the test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QString>
#include <QTest>
#include <deque>
#include <memory>
#include <optional>

#include "common/OperatorRecorder.h"
#include "common/PlaneFixtures.h"
#include "common/ScopedSettings.h"
#include "common/TempDir.h"
#include "document/FileDialogs.h"
#include "document/LumentaDoc.h"
#include "files/FitsFile.h"
#include "panels/GrabControlDlg.h"
#include "shell/CameraControl.h"
#include "shell/LumentaApp.h"
#include "shell/MainFrame.h"

// Answers the program's file dialogs from a queue; an empty queue cancels.
class ScriptedFileDialogs {
  public:
    ScriptedFileDialogs()
        : previous_(SetFileDialogHandler([this](const FileDialogRequest& request) {
              requests.push_back(request);
              if (answers.empty()) return QString();
              QString answer = answers.front();
              answers.pop_front();
              return answer;
          })) {}
    ~ScriptedFileDialogs() { SetFileDialogHandler(std::move(previous_)); }

    std::deque<QString> answers;
    std::vector<FileDialogRequest> requests;

  private:
    FileDialogHandler previous_;
};

// Runs the event loop until the condition holds or the time is up.
template <typename Condition>
bool ProcessEventsUntil(Condition condition, int milliseconds = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        // Closed windows are deleted later; a test's loop counts as that later.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Closing the main window in a test must not end the test program's event handling.
        QApplication::setQuitOnLastWindowClosed(false);
        CLumentaApp::Options options;
        options.installQtSettings = false;
        app_ = std::make_unique<CLumentaApp>(options);
        ASSERT_TRUE(app_->InitInstance({"Lumenta"}));
        // After the main window, which installs its own handlers on creation.
        recorder_.emplace();
    }
    void TearDown() override {
        for (CLumentaDoc* document : Documents()) document->WaitForSave();
        recorder_.reset();
        app_.reset();
    }

    CMainFrame* Frame() const { return app_->MainFrame(); }
    // Clicks the menu open on the menu bar, then the item in it, as the operator does.
    void ChooseMenuItem(const QString& menuTitle, QAction* item) {
        QMenuBar* bar = Frame()->menuBar();
        QAction* title = nullptr;
        for (QAction* action : bar->actions())
            if (action->text() == menuTitle) title = action;
        ASSERT_NE(title, nullptr) << menuTitle.toStdString();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(title).center());
        QMenu* menu = title->menu();
        ASSERT_TRUE(ProcessEventsUntil([menu] { return menu->isVisible(); }, 2000));
        ASSERT_TRUE(menu->actions().contains(item));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        ASSERT_TRUE(ProcessEventsUntil([menu] { return !menu->isVisible(); }, 2000));
    }
    // Plugs the camera side into the main window as the program does at start, its modal
    // questions answered by the test; null unless the camera that Change Port Settings (posted
    // at creation) chooses gets connected.
    CCameraControl* StartCameraControl(CCameraControl::Dialogs dialogs);
    std::vector<CLumentaDoc*> Documents() const;
    OperatorRecorder& Recorder() { return *recorder_; }

    // A FITS file of the plane in the test's folder.
    std::string WriteFits(const std::string& name, const CImagePlane& plane) {
        const std::string path = dir_.File(name);
        EXPECT_EQ(WriteFitsFile(path, plane), 0);
        return path;
    }

    ScopedSettings settings_;
    TempDir dir_;
    ScriptedFileDialogs dialogs_;
    std::unique_ptr<CLumentaApp> app_;
    std::optional<OperatorRecorder> recorder_;
};

#include "shell/DocTemplate.h"

inline std::vector<CLumentaDoc*> ShellTest::Documents() const {
    return app_ && app_->DocTemplate() ? app_->DocTemplate()->Documents()
                                       : std::vector<CLumentaDoc*>{};
}

inline CCameraControl* ShellTest::StartCameraControl(CCameraControl::Dialogs dialogs) {
    CGrabControlDlg::ResetFirstShowing();  // the panel places itself as on its first showing
    auto control = std::make_unique<CCameraControl>(
        *Frame(), [this](bool create) { return app_->GrabWindow(create); }, std::move(dialogs));
    CCameraControl* started = control.get();
    Frame()->SetCameraCommands(std::move(control));
    const bool connected =
        ProcessEventsUntil([started] { return started->Session().Camera() != VYR_NO_HANDLE; });
    return connected ? started : nullptr;
}
