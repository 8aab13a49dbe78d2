// SPDX-License-Identifier: GPL-3.0-or-later
// Binds the document, its frame and its view: creates all three for a new or opened document
// and shows the window. One template serves the program.
#pragma once

#include <QString>
#include <vector>

class QMdiArea;
class CLumentaDoc;
class CMainFrame;

class CDocTemplate {
  public:
    // Window title, document name, file type name, filter (none), extension (none), type
    // identifier and type name, separated by line breaks.
    static constexpr char kTypeStrings[] =
        "\nLumenta\nLumenta\n\n\nLumenta.Document\nLumenta Document";

    // The windows go into the main window's area and report to it.
    explicit CDocTemplate(CMainFrame& main);

    // A new document (empty path) or an opened file in a new window; none when the document
    // refused (its message has been shown), and the window is then gone again.
    CLumentaDoc* OpenDocumentFile(const QString& path);

    std::vector<CLumentaDoc*> Documents() const;

  private:
    CMainFrame& main_;
    QMdiArea* area_;
};
