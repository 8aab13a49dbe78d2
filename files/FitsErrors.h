// SPDX-License-Identifier: GPL-3.0-or-later
// CFITSIO keeps the texts of its failures on a stack of its own.
#pragma once

#include <string>

// Sends every text on the library's error stack to the debug output, each after the context
// (what was being done, with which file), and leaves the stack empty. Called on every failure
// before anything else clears the stack, so that a failed save or open can be diagnosed.
void ReportFitsErrors(const std::string& context);
