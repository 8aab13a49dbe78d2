// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/AboutDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "libvyr/libvyr.h"
#include "view/ToolIcons.h"

// Returns the library's own version text when VYRReadLibraryVersion reports 0, and the fixed
// fallback line otherwise.
QString CAboutDialog::LibraryVersionLine() {
    // The library writes at most 100 bytes into the buffer.
    char text[100] = "libvyr version unknown";
    char answer[100] = {};
    if (VYRReadLibraryVersion(answer) == 0) {
        // The last byte is forced to a terminator, so the text ends inside the buffer even if the
        // library filled all 100 bytes.
        answer[sizeof answer - 1] = '\0';
        return QString::fromLatin1(answer);
    }
    return QString::fromLatin1(text);
}

CAboutDialog::CAboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About Lumenta");
    // The labels, the inner layouts and the button box are created without a parent. They are
    // reparented to the dialog when the layout holding them is installed on it below.
    auto* icon = new QLabel;
    icon->setPixmap(MakeApplicationIcon().pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);

    auto* lines = new QVBoxLayout;
    lines->addWidget(new QLabel("Lumenta Version " LUMENTA_VERSION));
    lines->addWidget(new QLabel(LibraryVersionLine()));
    lines->addWidget(new QLabel("Build Date: " + BuildDate()));

    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addLayout(lines);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
}
