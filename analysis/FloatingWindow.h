// SPDX-License-Identifier: GPL-3.0-or-later
// A tool window that floats over the main window and closes the way its owner asks: the close
// button and Escape go through Destroy(), which keeps the window's place, and Enter, which
// would otherwise close a dialog, does nothing.
#pragma once

#include <QDialog>

class CFloatingWindow : public QDialog {
    Q_OBJECT

  public:
    CFloatingWindow(QWidget* owner, const QString& title);

    // Closes the window, saving what it keeps; does nothing while it is closed.
    virtual void Destroy() = 0;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
};
