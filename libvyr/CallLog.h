// SPDX-License-Identifier: GPL-3.0-or-later
// The library's own log: one readable line per call, switched on by VYRSetLogOutput.
#pragma once

#include <string>

namespace vyrsim {

// Whether a call of the given kind (VYR_LOG_CHANGES or VYR_LOG_QUERIES) with this result is logged.
bool LogWanted(int kind, int result);

// Writes "<time> [<thread>] <call text> = <result>[ (<reason>)]". Cheap when logging is off.
void LogCall(int kind, int result, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Writes "<time> [<thread>] <text>" for what is no call of ours (messages of a client library)
// while the log is on.
void LogNote(const char* text);

// A note on the configuration in force (a file refused, a line that did not parse): written
// now while the log is on, and again whenever a log file is opened, until replaced ("" clears).
void SetConfigNote(const std::string& text);

// Remembers why the current call failed, for its log line.
int Fail(int code, const char* reason);

int SetLogOutput(const char* path, int levelMask);

}  // namespace vyrsim
