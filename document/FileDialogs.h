// SPDX-License-Identifier: GPL-3.0-or-later
// File-open and file-save dialogs. Every dialog of the program goes through ChooseFile so that
// tests can answer in place of the operator.
#pragma once

#include <QString>
#include <functional>

class QWidget;

struct FileDialogRequest {
    // Folder: an existing folder; filter and extension do not apply.
    enum class Kind { Open, Save, Folder };
    Kind kind = Kind::Open;
    // Filter list in the "Description|patterns|...||" form, e.g.
    // "IMG Files (*.img)|*.img|All Files (*.*)|*.*||".
    QString filter;
    QString defaultExtension;  // added to a typed name without one, e.g. "fit"
    QString initialName;
};

// Returns the chosen path, or an empty string when the operator cancelled.
using FileDialogHandler = std::function<QString(const FileDialogRequest&)>;

// Installs a handler (tests) and returns the previous one; an empty one restores the dialogs.
FileDialogHandler SetFileDialogHandler(FileDialogHandler handler);

QString ChooseFile(QWidget* parent, const FileDialogRequest& request);

// The "Description|patterns|..." list in the form the Qt dialog takes:
// "FITS Files (*.fit *.fts);;All Files (*)".
QString ToQtFilter(const QString& filter);

// The program's filter lists.
inline constexpr char kOpenFileFilter[] =
    "FITS Files (*.fit;*.fts;*.fits)|*.fit; *.fts; *.fits|Compressed FITS Files "
    "(*.fit.gz;*.fts.gz;*.fits.gz)|*.fit.gz; *.fts.gz; *.fits.gz|IMG Files (*.img)|*.img|All "
    "Files (*.*)|*.*||";
inline constexpr char kDarkFrameFilter[] =
    "FITS Files (*.fit;*.fts;*.fits)|*.fit; *.fts; *.fits|IMG Files (*.img)|*.img|All Files "
    "(*.*)|*.*||";
