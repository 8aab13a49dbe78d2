// SPDX-License-Identifier: GPL-3.0-or-later
// The status protocol between the grab worker, the grab control panel and the main window.
#pragma once

#include <cstdint>
#include <string>

enum GrabStatusCode {
    GRAB_STATUS_TEXT = 1,       // worker -> main window, posted: a status text
    GRAB_STATUS_FRAME = 2,      // worker -> main window, sent: the frame is in the buffer
    GRAB_STATUS_DONE = 3,       // worker -> main window, sent: the grab has ended
    GRAB_STATUS_MODE = 4,       // panel -> main window, posted: readout mode index
    GRAB_STATUS_SHUTTER = 5,    // panel -> main window, sent: 1 open, 0 close
    GRAB_STATUS_FRAMETYPE = 6,  // panel -> main window, posted: new frame-type code
    GRAB_STATUS_BGFLUSH = 7,    // panel -> main window, posted: background-flush check box
    GRAB_STATUS_SAVED = 8,      // sequence writer -> main window, posted: frames written
};

// Every window that takes part registers the message under this one name.
inline constexpr char UWM_UPDATEGRABSTATUS_NAME[] =
    "UWM_UPDATEGRABSTATUS-{7103C7E5-3FC2-4c39-97E7-1D19BA6FF401}";

// Implemented by the main window. The worker and the panel call it from their own threads.
class IGrabStatusReceiver {
  public:
    virtual ~IGrabStatusReceiver() = default;

    // Code 1: queues the text for the user-interface thread. The text travels with the call,
    // so a text handled late still shows what was posted.
    virtual void PostGrabStatusText(std::string text) = 0;

    // Codes 4, 6 and 7: queued for the user-interface thread; no result comes back.
    virtual void PostGrabStatus(int code, std::intptr_t value) = 0;

    // Codes 2, 3 and 5: runs on the user-interface thread while the caller waits, and returns
    // the handler's result (a direct call when the caller is already on that thread).
    virtual std::intptr_t SendGrabStatus(int code, std::intptr_t value) = 0;
};
