// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/MainFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QMetaObject>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QThread>
#include <QToolBar>
#include <algorithm>

#include "base/WindowPosition.h"
#include "document/FileDialogs.h"
#include "document/LumentaDoc.h"
#include "shell/AboutDialog.h"
#include "view/ChildFrame.h"
#include "view/LumentaView.h"
#include "view/ToolIcons.h"

namespace {

// True when the caller runs on the thread that owns the application object, the only thread that
// may touch widgets; the operator hooks use it to choose between a direct call and a queued one.
bool OnUserInterfaceThread() {
    return QThread::currentThread() == qApp->thread();
}

}  // namespace

// The order matters: CreateActions fills actions_, which CreateToolBar and UpdateMenus (through
// CreateMenus) then read; the hooks go in before the first menu update, so reports made from then
// on reach this window.
CMainFrame::CMainFrame() {
    setWindowTitle("Lumenta");
    setWindowIcon(MakeApplicationIcon());
    mdiArea_ = new QMdiArea;
    mdiArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdiArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(mdiArea_);
    connect(mdiArea_, &QMdiArea::subWindowActivated, this, &CMainFrame::OnSubWindowActivated);

    CreateActions();
    CreateToolBar();
    CreateStatusBar();
    setDockOptions(dockOptions() | QMainWindow::AllowNestedDocks);
    InstallOperatorHooks();
    // No image window exists yet, so this first update builds the reduced menu layout; the later
    // show or maximize in the application replaces the 1024x768 start size.
    UpdateMenus();
    resize(1024, 768);
}

CMainFrame::~CMainFrame() {
    // The camera side hears of the end first, while the image windows and the analysis windows
    // still exist.
    if (camera_) camera_->OnMainFrameDestroying();
    // Image windows go before the hooks they report to.
    mdiArea_->closeAllSubWindows();
    // Windows that refused to close, such as one with a grab or save running, are deleted here, so
    // that no view outlives the frame it reports to.
    for (QMdiSubWindow* window : mdiArea_->subWindowList()) delete window;
    analysis_.reset();
    camera_.reset();
    // Puts back the handlers that InstallOperatorHooks replaced, so later reports no longer reach
    // lambdas that hold this destroyed window.
    SetMessageHandler(std::move(previousMessageHandler_));
    SetStatusTextHandler(std::move(previousStatusHandler_));
}

void CMainFrame::SetCameraCommands(std::unique_ptr<ICameraCommands> commands) {
    camera_ = std::move(commands);
    // Camera items take their enabled and checked states from the new plug-in, or from a default
    // state when it is null.
    UpdateMenus();
}

void CMainFrame::SetAnalysisWindows(std::unique_ptr<IAnalysisWindows> windows) {
    analysis_ = std::move(windows);
    // The new analysis windows start with whatever image was last announced, possibly none,
    // instead of waiting for the next activation.
    if (analysis_) analysis_->SetImage(lastNotified_);
    UpdateMenus();
}

// ---- operator hooks and status bar

void CMainFrame::InstallOperatorHooks() {
    // Writers running on a save thread report too; their texts travel to this thread.
    previousMessageHandler_ = SetMessageHandler([this](const std::string& text, MessageIcon icon) {
        // Converted before the thread check so the queued lambda holds its own QString rather than
        // the caller's std::string, which may be gone when the event loop runs it.
        const QString message = QString::fromStdString(text);
        if (OnUserInterfaceThread()) {
            ShowMessageBox(message, icon);
        } else {
            // The queued call returns at once; the save thread does not wait for the box, which
            // opens later on this thread.
            QMetaObject::invokeMethod(
                this, [this, message, icon] { ShowMessageBox(message, icon); },
                Qt::QueuedConnection);
        }
    });
    // Same pattern for pane texts; an out-of-range pane number is dropped by SetPaneText, not
    // here.
    previousStatusHandler_ = SetStatusTextHandler([this](int pane, const std::string& text) {
        const QString paneText = QString::fromStdString(text);
        if (OnUserInterfaceThread()) {
            SetPaneText(pane, paneText);
        } else {
            QMetaObject::invokeMethod(
                this, [this, pane, paneText] { SetPaneText(pane, paneText); },
                Qt::QueuedConnection);
        }
    });
}

void CMainFrame::ShowMessageBox(const QString& text, MessageIcon icon) {
    // Any icon other than Warning shows as Information; exec blocks in a nested event loop until
    // OK is pressed.
    QMessageBox box(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::Information,
                    "Lumenta", text, QMessageBox::Ok, this);
    box.exec();
}

void CMainFrame::CreateStatusBar() {
    // Pane 0 stretches without a border; the others have fixed widths, widened where the
    // desktop's font would cut what they show: a picture size, a zoom, a countdown and the
    // longest cooler text.
    static constexpr int kWidths[kPaneCount] = {0, 65, 40, 120, 140};
    // These strings are only measured, never shown; pane 0's entries are unused because that pane
    // stretches.
    static constexpr const char* kWidest[kPaneCount] = {
        "", "8888x8888", "6400%", "Exposing (88:88:88.88)", "C/B: -88.8 / 88.8 (100%)"};
    for (int pane = 0; pane < kPaneCount; ++pane) {
        // Only pane 0 starts with text; the other panes stay empty until a view or the camera side
        // fills them.
        auto* label = new QLabel(pane == PaneMessage ? "Ready" : "");
        if (pane == PaneMessage) {
            statusBar()->addWidget(label, 1);
        } else {
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            // The width is the text's advance plus both frame borders plus 4 pixels; for example,
            // a measured 70 for "8888x8888" with a 1-pixel frame gives 76, which beats 65 and is
            // used.
            const int needed =
                label->fontMetrics().horizontalAdvance(kWidest[pane]) + 2 * label->frameWidth() + 4;
            label->setFixedWidth(std::max(kWidths[pane], needed));
            // Permanent widgets sit at the right in the order added, so panes 1 to 4 run left to
            // right.
            statusBar()->addPermanentWidget(label);
        }
        panes_[static_cast<size_t>(pane)] = label;
    }
}

void CMainFrame::SetPaneText(int pane, const QString& text) {
    // Pane numbers from the hooks come from any caller, so anything outside 0..4 is ignored rather
    // than indexing past panes_.
    if (pane < 0 || pane >= kPaneCount) return;
    QLabel* label = panes_[static_cast<size_t>(pane)];
    // No repaint here: a frame's handling sets a dozen texts, and each synchronous repaint went
    // through the backing store to the display. They are painted together, with the frame.
    label->setText(text);
}

QString CMainFrame::PaneText(int pane) const {
    // An out-of-range pane reads as an empty string.
    if (pane < 0 || pane >= kPaneCount) return {};
    return panes_[static_cast<size_t>(pane)]->text();
}

bool CMainFrame::event(QEvent* event) {
    // Menu prompts go to pane 0 and "Ready" comes back when the menu closes.
    if (event->type() == QEvent::StatusTip) {
        // An empty tip arrives when the pointer leaves an item or the menu closes; returning true
        // keeps QMainWindow from also showing the tip as a temporary message over pane 0.
        const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
        SetPaneText(PaneMessage, tip.isEmpty() ? QStringLiteral("Ready") : tip);
        return true;
    }
    return QMainWindow::event(event);
}

// ---- image windows

CChildFrame* CMainFrame::ActiveFrame() const {
    QMdiSubWindow* window = mdiArea_->activeSubWindow();
    // activeSubWindow is null while focus is in another top-level window such as a floating
    // analysis window; currentSubWindow still names the last active one, so commands keep their
    // target.
    if (!window) window = mdiArea_->currentSubWindow();
    // Sub-windows that are not CChildFrame yield null, so every caller treats them as no image
    // window.
    return qobject_cast<CChildFrame*>(window);
}

CLumentaView* CMainFrame::ActiveView() const {
    CChildFrame* frame = ActiveFrame();
    return frame ? frame->GetView() : nullptr;
}

CLumentaDoc* CMainFrame::ActiveDocument() const {
    CChildFrame* frame = ActiveFrame();
    return frame ? frame->GetDocument() : nullptr;
}

void CMainFrame::ActivateDocument(CLumentaDoc* document) {
    // A document with no window here leaves the activation unchanged.
    for (QMdiSubWindow* window : mdiArea_->subWindowList()) {
        auto* frame = qobject_cast<CChildFrame*>(window);
        if (frame && frame->GetDocument() == document) {
            mdiArea_->setActiveSubWindow(frame);
            return;
        }
    }
}

void CMainFrame::OnSubWindowActivated(QMdiSubWindow* window) {
    auto* frame = qobject_cast<CChildFrame*>(window);
    CLumentaView* view = frame ? frame->GetView() : nullptr;
    // OnActivateView runs only when the active view really changes, so re-activating the same
    // window does not repeat it.
    if (view && view != activeView_) {
        activeView_ = view;
        view->OnActivateView(true);
    } else if (!window && mdiArea_->subWindowList().isEmpty()) {
        activeView_ = nullptr;
        SetStatusText(PaneZoom, " ");
        SetStatusText(PanePictureSize, " ");
        SetStatusText(PaneMessage, "Ready.");
    }
    UpdateCaption();
    // Switching between image and no image makes UpdateMenus rebuild the menu bar in its other
    // layout.
    UpdateMenus();
}

void CMainFrame::UpdateCaption() {
    CLumentaDoc* document = ActiveDocument();
    setWindowTitle(document ? "Lumenta - " + document->GetTitle() : QStringLiteral("Lumenta"));
}

void CMainFrame::NotifyActiveImage(CLumentaView* view, bool force, bool newFrame) {
    CLumentaDoc* document = view ? view->GetDocument() : nullptr;
    // Repeated announcements of the same document are dropped unless forced; a frame grabbed into
    // the shown document passes force with newFrame so the analysis windows recompute.
    if (document == lastNotified_ && !force) return;
    lastNotified_ = document;
    if (analysis_) analysis_->SetImage(document, newFrame);
    emit ActiveImageChanged(document);
}

void CMainFrame::ViewDestroyed(CLumentaView* view) {
    if (view == activeView_) activeView_ = nullptr;
    // Only the view whose document was last announced clears it; closing a window of another
    // document leaves the current image alone.
    if (view->GetDocument() != lastNotified_) return;
    // The next active window (if any) announces itself; until then there is no image.
    NotifyActiveImage(nullptr);
}

void CMainFrame::SetGrabRegion(const ImageRect& region) {
    // Without a camera plug-in the region is dropped.
    if (camera_) camera_->SetGrabRegion(region);
}

void CMainFrame::NotifyGrabStarted(int frameType, int width, int height) {
    if (analysis_) analysis_->GrabStarted(frameType, width, height);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // The camera side hears of the close before any window goes, and is told even when the close
    // is later refused.
    if (camera_) camera_->OnMainFrameClosing();
    const QRect rect = frameGeometry();
    // The position is saved before the windows close, so every close attempt rewrites it, even a
    // refused one.
    SaveWindowPosition("Main", WindowRect{rect.x(), rect.y(), rect.width(), rect.height()});
    mdiArea_->closeAllSubWindows();
    // A window that may not close (a grab or a save runs) keeps the program open.
    if (!mdiArea_->subWindowList().isEmpty()) {
        event->ignore();
        return;
    }
    event->accept();
}

// ---- commands

void CMainFrame::RunCamera(CameraCommand command) {
    // Camera commands do nothing until SetCameraCommands installs a plug-in.
    if (camera_) camera_->OnCameraCommand(command);
}

void CMainFrame::OnFileOpen() {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Open;
    request.filter = kOpenFileFilter;
    request.defaultExtension = "fit";
    const QString path = ChooseFile(this, request);
    // A cancelled dialog returns an empty path and emits nothing; the receiver of the signal does
    // the opening.
    if (!path.isEmpty()) emit OpenFileRequested(path);
}

void CMainFrame::OnFileClose() {
    // ActiveDocument falls back to the last active window, so these commands still work while
    // focus is in a floating window.
    if (CLumentaDoc* document = ActiveDocument()) document->OnFileClose();
}

void CMainFrame::OnFileSave() {
    if (CLumentaDoc* document = ActiveDocument()) document->OnFileSave();
}

void CMainFrame::OnFileSaveAs() {
    if (CLumentaDoc* document = ActiveDocument()) document->OnFileSaveAs();
}

void CMainFrame::OnZoomIn() {
    if (CLumentaView* view = ActiveView()) view->ZoomIn();
}

void CMainFrame::OnZoomOut() {
    if (CLumentaView* view = ActiveView()) view->ZoomOut();
}

void CMainFrame::OnZoomFit() {
    if (CLumentaView* view = ActiveView()) view->ZoomFit();
}

void CMainFrame::OnAutoStretch(bool on) {
    // The stretch flag is shared by all views, so every image window redraws, not just the active
    // one.
    CLumentaView::SetAutoStretchEnabled(on);
    for (QMdiSubWindow* window : mdiArea_->subWindowList())
        if (auto* frame = qobject_cast<CChildFrame*>(window)) frame->GetView()->RedrawPicture();
}

void CMainFrame::OnStatistics() {
    if (!analysis_) return;
    analysis_->ToggleStatistics();
    // The main window takes focus back after the tool window is toggled; the FITS header and
    // calibration library toggles do not do this.
    activateWindow();
    UpdateMenus();
}

void CMainFrame::OnHistogram() {
    if (!analysis_) return;
    analysis_->ToggleHistogram();
    activateWindow();
    UpdateMenus();
}

void CMainFrame::OnFitsHeader() {
    if (!analysis_) return;
    analysis_->ToggleFitsHeader();
    UpdateMenus();
}

void CMainFrame::OnCalibrationLibrary() {
    if (!analysis_) return;
    analysis_->ToggleCalibrationLibrary();
    UpdateMenus();
}

void CMainFrame::OnFocusWindow() {
    if (!analysis_) return;
    analysis_->ToggleFocus();
    activateWindow();
    UpdateMenus();
}

void CMainFrame::OnToggleToolBar() {
    // UpdateMenus then brings the check mark in line with the new visibility.
    toolBar_->setVisible(!toolBar_->isVisible());
    UpdateMenus();
}

void CMainFrame::OnToggleStatusBar() {
    statusBar()->setVisible(!statusBar()->isVisible());
    UpdateMenus();
}

void CMainFrame::OnAnalyzeFullFrame() {
    if (CLumentaDoc* document = ActiveDocument()) document->AnalyzeFullFrame();
}

void CMainFrame::OnAnalyzeRegion() {
    if (CLumentaDoc* document = ActiveDocument()) document->AnalyzeRegion();
}

void CMainFrame::OnSubtractDarkFrame() {
    if (CLumentaDoc* document = ActiveDocument()) document->SubtractDarkFrame();
}

void CMainFrame::OnAnalysisSettings() {
    if (CLumentaDoc* document = ActiveDocument()) document->EditAnalysisSettings();
}

void CMainFrame::OnUseDefaultSettings() {
    if (CLumentaDoc* document = ActiveDocument()) document->UseDefaultSettings();
}

void CMainFrame::OnAbout() {
    CAboutDialog about(this);
    about.exec();
}

void CMainFrame::SetRecentFiles(const QStringList& files) {
    // Only stored here; FillRecentFiles reads it each time the File menu opens.
    recentFiles_ = files;
}

void CMainFrame::ArrangeIcons() {
    // Minimised windows in a row along the bottom of the area, left to right.
    int x = 0;
    for (QMdiSubWindow* window : mdiArea_->subWindowList()) {
        if (!window->isMinimized()) continue;
        const QSize size = window->size();
        // Each minimised window is bottom-aligned to the viewport; with two minimised windows 160
        // wide, they land at x 0 and 160, while windows that are not minimised neither move nor
        // advance x.
        window->move(x, mdiArea_->viewport()->height() - size.height());
        x += size.width();
    }
}
