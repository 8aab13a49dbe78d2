// SPDX-License-Identifier: GPL-3.0-or-later
// The modal "About Lumenta" box: program version, camera library version and build date.
#pragma once

#include <QDialog>
#include <QString>

class CAboutDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDialog(QWidget* parent = nullptr);

    // "libvyr version unknown" when the library does not answer.
    static QString LibraryVersionLine();
    // The day this program was built, as "Feb 15 2010".
    static QString BuildDate();
};
