// SPDX-License-Identifier: GPL-3.0-or-later
// The pictures of the project's screenshot script, each asked for by an environment variable
// and taken by driving the real windows; the program ends once the picture is saved. Only main()
// calls these.
#pragma once

#include "shell/CameraControl.h"

class CMainFrame;

// The camera pictures answer Camera Port Settings with the first simulated camera (and the focus
// picture sets the simulated focuser up); called before the camera side is made.
void PrepareScreenshotDialogs(CCameraControl::Dialogs& dialogs);
// Schedules every picture asked for.
void ScheduleScreenshots(CMainFrame& frame, CCameraControl& control);
