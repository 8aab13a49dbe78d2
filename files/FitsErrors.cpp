// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/FitsErrors.h"

#include <fitsio.h>

#include "base/OperatorHooks.h"

void ReportFitsErrors(const std::string& context) {
    // Each ffgmsg call takes the oldest text off the stack, returning zero once it is empty.
    char text[FLEN_ERRMSG];
    while (ffgmsg(text) != 0) DebugOutput(FormatText("%s: %s\n", context.c_str(), text));
    // Clears the library's error stack outright after the loop.
    ffcmsg();
}
