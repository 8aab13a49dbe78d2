// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/LumentaApp.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMdiArea>
#include <QScreen>
#include <clocale>

#include "analysis/AnalysisWindows.h"
#include "base/SettingsStore.h"
#include "document/LumentaDoc.h"
#include "shell/DocTemplate.h"
#include "shell/MainFrame.h"
#include "shell/QtSettingsBackend.h"

namespace {

const char kRecentSection[] = "Recent File List";

}  // namespace

void UsePointDecimals() {
    // QApplication takes the user's locale for the C library too; a decimal comma would then
    // reach every printf and strtod: field texts, pane texts, dumps and FITS header values.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
}

CLumentaApp::CLumentaApp() : CLumentaApp(Options{}) {}

CLumentaApp::CLumentaApp(Options options) : options_(options) {}

CLumentaApp::~CLumentaApp() {
    // The windows go before the template that made them.
    mainFrame_.reset();
    template_.reset();
}

bool CLumentaApp::InitInstance(const QStringList& arguments) {
    UsePointDecimals();
    QApplication::setApplicationName("Lumenta");
    QApplication::setOrganizationName("Korvath");
    if (options_.installQtSettings) InstallSettingsBackend(std::make_unique<QtSettingsBackend>());
    LoadRecentFiles();

    mainFrame_ = std::make_unique<CMainFrame>();
    mainFrame_->SetAnalysisWindows(std::make_unique<CAnalysisWindows>(mainFrame_.get()));
    template_ = std::make_unique<CDocTemplate>(*mainFrame_);
    mainFrame_->SetRecentFiles(recentFiles_);
    connect(mainFrame_.get(), &CMainFrame::OpenFileRequested, this,
            [this](const QString& path) { OpenDocumentFile(path); });

    // The first argument that is not an option names the file to open.
    QString file;
    for (const QString& argument : arguments.mid(1)) {
        if (!argument.startsWith('-')) {
            file = argument;
            break;
        }
    }
    CLumentaDoc* document = file.isEmpty() ? OnFileNew() : OpenDocumentFile(file);
    if (!document) return false;

    if (options_.fillScreen) {
        // Without a window manager nothing maximizes, so the work area is set first as well.
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            mainFrame_->setGeometry(screen->availableGeometry());
        mainFrame_->showMaximized();
    } else {
        mainFrame_->show();
    }
    return true;
}

CLumentaDoc* CLumentaApp::OpenDocumentFile(const QString& path) {
    if (!template_) return nullptr;
    // A file that is already open gets its window brought forward instead of a second one.
    const QString wanted = QFileInfo(path).absoluteFilePath();
    for (CLumentaDoc* document : template_->Documents()) {
        if (!document->GetPathName().isEmpty() &&
            QFileInfo(document->GetPathName()).absoluteFilePath() == wanted) {
            mainFrame_->ActivateDocument(document);
            return document;
        }
    }
    CLumentaDoc* document = template_->OpenDocumentFile(path);
    if (!document) return nullptr;
    Watch(document);
    AddToRecentFileList(path);
    return document;
}

CLumentaDoc* CLumentaApp::OnFileNew() {
    CLumentaDoc* document = template_ ? template_->OpenDocumentFile(QString()) : nullptr;
    if (!document) return nullptr;
    Watch(document);
    grabDocument_ = document;
    return document;
}

CLumentaDoc* CLumentaApp::GrabWindow(bool create) {
    if (!grabDocument_ && create) OnFileNew();
    return grabDocument_;
}

void CLumentaApp::Watch(CLumentaDoc* document) {
    connect(document, &CLumentaDoc::SavedUnderName, this, &CLumentaApp::AddToRecentFileList);
}

void CLumentaApp::LoadRecentFiles() {
    recentFiles_.clear();
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const std::string path = ReadSettingString(kRecentSection, "File" + std::to_string(i), "");
        if (!path.empty()) recentFiles_ << QString::fromStdString(path);
    }
}

void CLumentaApp::SaveRecentFiles() {
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const QString path = recentFiles_.value(i - 1);
        WriteSettingString(kRecentSection, "File" + std::to_string(i), path.toStdString());
    }
}

void CLumentaApp::AddToRecentFileList(const QString& path) {
    const QString full = QFileInfo(path).absoluteFilePath();
    recentFiles_.removeAll(full);
    recentFiles_.prepend(full);
    while (recentFiles_.size() > kRecentFileCount) recentFiles_.removeLast();
    SaveRecentFiles();
    if (mainFrame_) mainFrame_->SetRecentFiles(recentFiles_);
}
