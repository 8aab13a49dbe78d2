// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/FloatingWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>

CFloatingWindow::CFloatingWindow(QWidget* owner, const QString& title)
    : QDialog(owner, Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint) {
    setWindowTitle(title);
    setModal(false);
}

void CFloatingWindow::keyPressEvent(QKeyEvent* event) {
    // Because Enter is swallowed here, it never reaches QDialog's default-button handling, which
    // would close the window.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CFloatingWindow::closeEvent(QCloseEvent* event) {
    Destroy();
    QDialog::closeEvent(event);
}

void CFloatingWindow::reject() {
    // QDialog::reject is not called, so Escape closes the window only through Destroy.
    Destroy();
}
