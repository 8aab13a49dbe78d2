// SPDX-License-Identifier: GPL-3.0-or-later
#include "document/FileDialogs.h"

#include <QFileDialog>
#include <QStringList>
#include <utility>

namespace {

// One handler for the whole program, empty until a test installs one.
FileDialogHandler& Handler() {
    static FileDialogHandler handler;
    return handler;
}

}  // namespace

FileDialogHandler SetFileDialogHandler(FileDialogHandler handler) {
    // Swapping hands back the previous handler in the argument's place; passing an empty one makes
    // ChooseFile show real dialogs again.
    std::swap(Handler(), handler);
    return handler;
}

QString ToQtFilter(const QString& filter) {
    // Skipping empty parts drops the trailing "||", and the loop stops before a description that
    // has no pattern part after it.
    const QStringList parts = filter.split('|', Qt::SkipEmptyParts);
    QStringList entries;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        const int paren = description.indexOf(" (");
        // The description's own bracket is rebuilt from the patterns: "FITS Files
        // (*.fit;*.fts;*.fits)" becomes "FITS Files (*.fit *.fts *.fits)".
        if (paren >= 0) description.truncate(paren);
        QStringList patterns;
        for (QString pattern : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
            // The program's lists put a space after each semicolon.
            pattern = pattern.trimmed();
            // "*.*" means every file; in Qt's filter that is "*".
            patterns << (pattern == "*.*" ? QStringLiteral("*") : pattern);
        }
        entries << description + " (" + patterns.join(' ') + ")";
    }
    return entries.join(";;");
}

QString ChooseFile(QWidget* parent, const FileDialogRequest& request) {
    // An installed handler answers in place of any dialog, and the parent is not used.
    if (Handler()) return Handler()(request);

    QFileDialog dialog(parent);
    dialog.setNameFilter(ToQtFilter(request.filter));
    dialog.setDefaultSuffix(request.defaultExtension);
    if (request.kind == FileDialogRequest::Kind::Folder) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        // For a folder the initial name is the directory to start in; for files it is preselected
        // as the file name.
        if (!request.initialName.isEmpty()) dialog.setDirectory(request.initialName);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return dialog.selectedFiles().front();
    }
    if (request.kind == FileDialogRequest::Kind::Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // QFileDialog asks before replacing an existing file unless told otherwise.
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (!request.initialName.isEmpty()) dialog.selectFile(request.initialName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
}
