// SPDX-License-Identifier: GPL-3.0-or-later
// The three ways core code reaches the operator: a modal message, a status-bar text and a
// debug-output line. Each does nothing visible until the user interface (or a test) installs
// its handler, so the core never needs a window.
#pragma once

#include <functional>
#include <string>

enum class MessageIcon { Warning, Information };

using MessageHandler = std::function<void(const std::string& text, MessageIcon icon)>;
using StatusTextHandler = std::function<void(int pane, const std::string& text)>;
using DebugOutputHandler = std::function<void(const std::string& line)>;

// Shows an operator message with its fixed text. Without a handler it goes to standard error.
void ShowMessage(const std::string& text, MessageIcon icon = MessageIcon::Warning);

// printf-style formatting for messages that carry a value, e.g. "Error writing file %s.".
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Status-bar panes of the main window.
enum StatusPane {
    PaneMessage = 0,
    PanePictureSize = 1,
    PaneZoom = 2,
    PaneGrabStatus = 3,
    PaneTemperature = 4
};

// Writes text into a pane of the main window's status bar; does nothing without a main window.
void SetStatusText(int pane, const std::string& text);

// Debugger output: silent unless a handler is installed or LUMENTA_DEBUG is set (then stderr).
void DebugOutput(const std::string& line);

// Each setter returns the previous handler so that a scope can restore it.
MessageHandler SetMessageHandler(MessageHandler handler);
StatusTextHandler SetStatusTextHandler(StatusTextHandler handler);
DebugOutputHandler SetDebugOutputHandler(DebugOutputHandler handler);
