// SPDX-License-Identifier: GPL-3.0-or-later
// The application object: start-up, the document template, opening files, the recent-file list
// and the "Grab Window" document.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>

#include "document/LumentaDoc.h"

class CDocTemplate;
class CMainFrame;

class CLumentaApp : public QObject {
    Q_OBJECT
  public:
    static constexpr int kRecentFileCount = 4;

    struct Options {
        // The program keeps its settings with QSettings; tests keep the store they installed.
        bool installQtSettings = true;
        // The main window opens over the whole work area of its screen (the program itself);
        // tests keep a fixed size.
        bool fillScreen = false;
    };

    CLumentaApp();
    explicit CLumentaApp(Options options);
    ~CLumentaApp() override;

    // Start-up: settings store, recent files, document template, main window, then the
    // command line (a file name opens it, none creates the "Grab Window"). False when the
    // program must end.
    bool InitInstance(const QStringList& arguments);

    CMainFrame* MainFrame() const { return mainFrame_.get(); }
    CDocTemplate* DocTemplate() const { return template_.get(); }

    // Opens the file in a new image window (or activates the window that already shows it).
    CLumentaDoc* OpenDocumentFile(const QString& path);
    // A new document: the "Grab Window".
    CLumentaDoc* OnFileNew();

    QStringList RecentFiles() const { return recentFiles_; }
    void AddToRecentFileList(const QString& path);

    // The document that is the "Grab Window", or none.
    CLumentaDoc* GrabDocument() const { return grabDocument_; }
    // The same, made first when there is none and create is set (the camera side's grab window).
    CLumentaDoc* GrabWindow(bool create);

  private:
    // Files the document comes to be saved under join the recent files.
    void Watch(CLumentaDoc* document);
    void LoadRecentFiles();
    void SaveRecentFiles();

    Options options_;
    std::unique_ptr<CDocTemplate> template_;
    std::unique_ptr<CMainFrame> mainFrame_;
    QStringList recentFiles_;
    QPointer<CLumentaDoc> grabDocument_;
};

// Numbers are written and read with a decimal point whatever the user's locale says, so that
// the program behaves and writes files as under the C locale. Called at start-up.
void UsePointDecimals();
