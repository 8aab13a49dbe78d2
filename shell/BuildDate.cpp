// SPDX-License-Identifier: GPL-3.0-or-later
// Alone in its file so that only this one is compiled again for a new date.
#include "shell/AboutDialog.h"

QString CAboutDialog::BuildDate() {
    // The compiler writes "Feb  5 2010" for single-digit days; show one space.
    return QString(__DATE__).simplified();
}
