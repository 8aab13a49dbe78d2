// SPDX-License-Identifier: GPL-3.0-or-later
// The set-up calls that the worker made into the camera library, read back from the library's
// own call log.
#pragma once

#include <string>
#include <vector>

// Calls in order, e.g. "VYRDriveShutter 12", "VYRSetFlushCount 2", "VYRAbortExposure": the
// arguments after the handle, of the calls that set up, start or abort an exposure.
std::vector<std::string> LibraryCalls();
// Only the calls of one function, with their arguments.
std::vector<std::string> LibraryCalls(const std::string& function);
// Starts a fresh log; calls made before it are forgotten.
void ClearLibraryCalls();
