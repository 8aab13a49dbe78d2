// SPDX-License-Identifier: GPL-3.0-or-later
// The camera side plugged into the real main window with the simulated camera, for tests that
// grab through the program as the operator does.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/ShellFixture.h"
#include "libvyr/VyrSim.h"
#include "panels/GrabControlDlg.h"
#include "shell/CameraControl.h"

class CameraControlTest : public ShellTest {
  protected:
    virtual std::string SimConfig() const {
        return "cameras = vyrcam0\nvyrcam0.model = KX-1024\n"
               "vyrcam0.size = 64x48\nvyrcam0.row_us = 0\ngps = absent\n";
    }
    // The camera the Camera Port Settings question is answered with.
    virtual std::string DeviceName() const { return "vyrcam0"; }
    void SetUp() override {
        ASSERT_EQ(VYRSimConfigure(SimConfig().c_str()), 0);
        ShellTest::SetUp();
        CCameraControl::Dialogs dialogs;
        dialogs.askDevice = [this] { return DeviceChoice{DeviceName(), VYR_DEVICE_CAMERA}; };
        dialogs.askSequence = [this] { return sequence_; };
        dialogs.warmUp = [this](CameraSession&) { ++warmUps_; };
        // Change Port Settings is posted at creation and connects the chosen camera.
        control_ = StartCameraControl(std::move(dialogs));
        ASSERT_NE(control_, nullptr);
    }
    void TearDown() override {
        ShellTest::TearDown();
        VYRSimConfigure(nullptr);
    }

    CameraSession& Session() { return control_->Session(); }
    bool WaitForGrabEnd() {
        return ProcessEventsUntil([this] { return !Session().GrabRunning(); });
    }
    CLumentaDoc* GrabDocument() { return app_->GrabDocument(); }
    // The recorder stands in for the status bar in these tests.
    QString GrabStatus() {
        QString last;
        for (const auto& [pane, text] : Recorder().StatusTexts())
            if (pane == PaneGrabStatus) last = QString::fromStdString(text);
        return last;
    }

    CCameraControl* control_ = nullptr;
    std::optional<SequenceSettings> sequence_;
    int warmUps_ = 0;
};
