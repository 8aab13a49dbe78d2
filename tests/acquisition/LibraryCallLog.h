// Records the set-up calls that the worker makes into the camera library. The test program
// defines these few library functions itself, records each call and forwards it to the real
// library, so the simulated camera still does the work.
#pragma once

#include <string>
#include <vector>

// Calls in order, e.g. "VYRDriveShutter 12", "VYRSetFlushCount 2", "VYRAbortExposure".
std::vector<std::string> LibraryCalls();
// Only the calls of one function, with their arguments.
std::vector<std::string> LibraryCalls(const std::string& function);
void ClearLibraryCalls();
