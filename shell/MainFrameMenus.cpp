// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's actions, menus and toolbar, and the rules that show, enable, check and
// rename the menu items.
#include <QAction>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>

#include "document/LumentaDoc.h"
#include "shell/LumentaApp.h"
#include "shell/MainFrame.h"
#include "view/ChildFrame.h"
#include "view/LumentaView.h"
#include "view/ToolIcons.h"

namespace {

// One camera menu item: the command that keys actions_, the camera command it runs, the item text
// with '&' mnemonic and tab-separated key text, and a prompt of the form that AddAction splits.
struct CameraItem {
    CMainFrame::Command command;
    CameraCommand camera;
    const char* text;
    const char* prompt;
};

// The Grab menu in its order, plus the two camera items of other menus.
const CameraItem kCameraItems[] = {
    {CMainFrame::Command::GrabFrame, CameraCommand::GrabFrame, "&Grab Frame\tCtrl+G",
     "Grab image from CCD camera\nGrab Frame"},
    {CMainFrame::Command::FocusGrab, CameraCommand::FocusGrab, "&Focus Grab\tCtrl+F",
     "Focus CCD camera\nFocus Grab"},
    {CMainFrame::Command::AbortFrame, CameraCommand::AbortFrame, "&Abort Frame\tPause",
     "Abort frame grab\nAbort Grab"},
    {CMainFrame::Command::EndExposure, CameraCommand::EndExposure, "&End Exposure", ""},
    {CMainFrame::Command::TriggerExposure, CameraCommand::TriggerExposure, "Trigger Exposure", ""},
    {CMainFrame::Command::SequenceGrab, CameraCommand::SequenceGrab, "Sequence Grab", ""},
    {CMainFrame::Command::CameraControl, CameraCommand::CameraControl, "&Camera Control\tCtrl-W",
     "View camera control window\nCamera Control"},
    {CMainFrame::Command::SetCoolerTemperature, CameraCommand::SetCoolerTemperature,
     "Set Cooler &Temperature",
     "Allows the camera's cooler temperature to be set\nSet Cooler Temperature"},
    {CMainFrame::Command::BackgroundFlush, CameraCommand::BackgroundFlush, "Background Flush CCD",
     "Enables Background Flushing\nBackground Flushing"},
    {CMainFrame::Command::CalibrateFrames, CameraCommand::CalibrateFrames, "Ca&librate Frames",
     "Apply the library's matching bias, dark and flat to each frame\nCalibrate Frames"},
    {CMainFrame::Command::ChangePortSettings, CameraCommand::ChangePortSettings,
     "C&hange Port Settings\tCtrl+I", "Re-initilizes camera interface\nRe-Initialize Camera"},
    {CMainFrame::Command::ExtractFrame, CameraCommand::ExtractFrame, "Extract Frame", ""},
    {CMainFrame::Command::EnableDebugging, CameraCommand::EnableDebugging, "Enable Debugging",
     "Enables Debugging Output\nEnables Debugging Output"},
    {CMainFrame::Command::TemperatureWindow, CameraCommand::TemperatureWindow, "T&emperature",
     "Show the cooler's temperature history\nTemperature"},
};

// The second text an item shows while its state says so.
QString AlternateText(CMainFrame::Command command) {
    // Only these two items change their text; an empty result tells UpdateMenus to leave the
    // item's text alone.
    if (command == CMainFrame::Command::CameraControl) return "&Hide Camera Control\tCtrl-W";
    if (command == CMainFrame::Command::EnableDebugging) return "Disable Debugging";
    return {};
}

}  // namespace

QAction* CMainFrame::AddAction(Command command, const QString& text, const QString& prompt,
                               void (CMainFrame::*slot)()) {
    // Actions are owned by the window, not by a menu, so they survive the menu bar being rebuilt.
    auto* action = new QAction(text, this);
    // "prompt\nshort name": the prompt goes to pane 0, the short name is the tool tip.
    const QStringList parts = prompt.split('\n');
    // An empty prompt gives an empty status tip; splitting an empty string still yields one empty
    // part.
    action->setStatusTip(parts.value(0));
    // Without a short name the tool tip comes from the text: "&Grab Frame\tCtrl+G" loses '&' and
    // everything from the tab, leaving "Grab Frame".
    action->setToolTip(parts.size() > 1 ? parts[1] : QString(text).remove('&').section('\t', 0, 0));
    // A null slot leaves the connection to the caller, as Exit, the camera items, Cascade and Tile
    // do.
    if (slot) connect(action, &QAction::triggered, this, slot);
    // actions_ is the one lookup that the menus, the toolbar, UpdateMenus and Action() all use.
    actions_[command] = action;
    return action;
}

void CMainFrame::CreateActions() {
    using C = Command;
    // The key text after the tab is display only; setShortcut is what makes the key work.
    AddAction(C::FileOpen, "&Open...\tCtrl+O", "Open an existing document\nOpen",
              &CMainFrame::OnFileOpen)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    AddAction(C::FileClose, "&Close", "Close the active document\nClose", &CMainFrame::OnFileClose);
    AddAction(C::FileSave, "&Save\tCtrl+S", "Save the active document\nSave",
              &CMainFrame::OnFileSave)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    AddAction(C::FileSaveAs, "Save &As...", "Save the active document with a new name\nSave As",
              &CMainFrame::OnFileSaveAs);
    AddAction(C::Exit, "E&xit", "Quit the application; prompts to save documents\nExit", nullptr);
    // Exit goes through closeEvent, so a window that may not close keeps the program running.
    connect(actions_[C::Exit], &QAction::triggered, this, &QWidget::close);

    for (const CameraItem& item : kCameraItems) {
        QAction* action = AddAction(item.command, item.text, item.prompt, nullptr);
        const CameraCommand camera = item.camera;
        // Each lambda holds its own copy of the camera command, and every item reaches the camera
        // side only through RunCamera, which does nothing without a plug-in.
        connect(action, &QAction::triggered, this, [this, camera] { RunCamera(camera); });
    }
    // Only these three of the camera items have keys; Ctrl+F and Ctrl+I are text only.
    actions_[C::GrabFrame]->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    actions_[C::AbortFrame]->setShortcut(QKeySequence(Qt::Key_Pause));
    actions_[C::CameraControl]->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    // Checkable so UpdateMenus can show the camera side's checked state on these four items.
    actions_[C::BackgroundFlush]->setCheckable(true);
    actions_[C::CalibrateFrames]->setCheckable(true);
    actions_[C::SequenceGrab]->setCheckable(true);
    actions_[C::TemperatureWindow]->setCheckable(true);

    // Ctrl with the plus key: on most keyboards plus needs Shift, so the unshifted key of the
    // same button ("=") counts as well.
    AddAction(C::ZoomIn, "Zoom &In\tCtrl++", "Zoom In\nZoom In", &CMainFrame::OnZoomIn)
        ->setShortcuts(
            {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    // As with Open and Save, the key text written in the item is only shown; the shortcut set on
    // the action is what makes the key work.
    AddAction(C::ZoomOut, "Zoom &Out\tCtrl+-", "Zoom Out\nZoom Out", &CMainFrame::OnZoomOut)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
    AddAction(C::ZoomFit, "Zoom &Fit\tCtrl+0", "Zoom Fit\nZoom Fit", &CMainFrame::OnZoomFit)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    QAction* stretch =
        AddAction(C::AutoStretch, "&Auto Stretch",
                  "Draw faint detail through an automatic stretch\nAuto Stretch", nullptr);
    // The check mark is set before the connection, so the starting state redraws nothing.
    stretch->setCheckable(true);
    stretch->setChecked(CLumentaView::AutoStretchEnabled());
    // toggled rather than triggered, so any later setChecked on this action also reaches
    // OnAutoStretch.
    connect(stretch, &QAction::toggled, this, &CMainFrame::OnAutoStretch);
    // Clicking flips the check mark at once; the handler's UpdateMenus then sets it from what the
    // analysis windows report as shown.
    AddAction(C::Statistics, "&Statistics", "Show image statistics\nStatistics",
              &CMainFrame::OnStatistics)
        ->setCheckable(true);
    AddAction(C::Histogram, "&Histogram", "Show histogram window\nHistogram",
              &CMainFrame::OnHistogram)
        ->setCheckable(true);
    AddAction(C::FocusWindow, "Fo&cus", "Show star sizes for focusing\nFocus",
              &CMainFrame::OnFocusWindow)
        ->setCheckable(true);
    AddAction(C::FitsHeader, "FITS Hea&der", "Show the image's FITS header cards\nFITS Header",
              &CMainFrame::OnFitsHeader)
        ->setCheckable(true);
    AddAction(C::CalibrationLibrary, "Calibration &Library",
              "Show the master frames of the calibration library\nCalibration Library",
              &CMainFrame::OnCalibrationLibrary)
        ->setCheckable(true);
    AddAction(C::ToolBar, "&Toolbar", "Show or hide the toolbar\nToggle ToolBar",
              &CMainFrame::OnToggleToolBar)
        ->setCheckable(true);
    AddAction(C::StatusBar, "&Status Bar", "Show or hide the status bar\nToggle StatusBar",
              &CMainFrame::OnToggleStatusBar)
        ->setCheckable(true);

    AddAction(C::AnalyzeFullFrame, "Analyze &Full Frame", "Analyze full frame\nAnalyze Full Frame",
              &CMainFrame::OnAnalyzeFullFrame);
    AddAction(C::AnalyzeRegion, "Analyze &Region", "Analyze region of image\nAnalyze Region",
              &CMainFrame::OnAnalyzeRegion);
    AddAction(C::SubtractDarkFrame, "Subtract Dark Frame",
              "Subtract dark frame from image\nSubtract dark frame",
              &CMainFrame::OnSubtractDarkFrame);
    AddAction(C::AnalysisSettings, "&Settings",
              "Modify default analysis settings\nDefault Settings",
              &CMainFrame::OnAnalysisSettings);
    AddAction(C::UseDefaultSettings, "Use &Default Settings",
              "Use default settings on all loaded images\nUse Default Settings",
              &CMainFrame::OnUseDefaultSettings);

    AddAction(C::Cascade, "&Cascade", "Arrange windows so they overlap\nCascade Windows", nullptr);
    // Cascade and Tile go straight to the MDI area's own slots, with no handler of this window in
    // between.
    connect(actions_[C::Cascade], &QAction::triggered, mdiArea_, &QMdiArea::cascadeSubWindows);
    AddAction(C::Tile, "&Tile", "Arrange windows as non-overlapping tiles\nTile Windows", nullptr);
    connect(actions_[C::Tile], &QAction::triggered, mdiArea_, &QMdiArea::tileSubWindows);
    AddAction(C::ArrangeIcons, "&Arrange Icons",
              "Arrange icons at the bottom of the window\nArrange Icons",
              &CMainFrame::ArrangeIcons);
    AddAction(C::About, "&About Lumenta...",
              "Display program information, version number and copyright\nAbout",
              &CMainFrame::OnAbout);

    // Only these six actions get icons, the ones the toolbar carries.
    actions_[C::FileOpen]->setIcon(MakeToolIcon(ToolIcon::Open));
    actions_[C::FileSave]->setIcon(MakeToolIcon(ToolIcon::Save));
    actions_[C::ZoomIn]->setIcon(MakeToolIcon(ToolIcon::ZoomIn));
    actions_[C::ZoomOut]->setIcon(MakeToolIcon(ToolIcon::ZoomOut));
    actions_[C::AutoStretch]->setIcon(MakeToolIcon(ToolIcon::AutoStretch));
    actions_[C::About]->setIcon(MakeToolIcon(ToolIcon::About));
    // Menus show the key text written in the item; the icons belong to the toolbar.
    for (auto& [command, action] : actions_) action->setIconVisibleInMenu(false);
    // The keys work from the Grab Control panel and the floating windows too, where the
    // operator's focus usually is during a night.
    for (auto& [command, action] : actions_)
        if (!action->shortcuts().isEmpty()) action->setShortcutContext(Qt::ApplicationShortcut);
}

void CMainFrame::CreateMenus() {
    // Two menus as two layouts of the same actions: without an image window only Open, the
    // recent files and Exit under File, no camera items that need an image, only the two bar
    // toggles under View, and no Analysis or Window menu.
    using C = Command;
    // The layout depends only on whether an image window is active, the same test UpdateMenus
    // makes.
    const bool image = ActiveDocument() != nullptr;
    // Rebuilds only on the first call, when fileMenu_ is still null, or when the layout switches;
    // every other call keeps the menus as they are.
    if (menusForImage_ == image && fileMenu_) return;
    menusForImage_ = image;
    // Those actions belong to the old Window menu and go with it, so the pointers are only dropped
    // here.
    windowListActions_.clear();
    for (QAction* menuAction : menuBar()->actions())
        if (QMenu* menu = menuAction->menu()) menu->deleteLater();
    menuBar()->clear();
    analysisMenu_ = nullptr;
    windowMenu_ = nullptr;

    fileMenu_ = menuBar()->addMenu("&File");
    fileMenu_->addAction(actions_[C::FileOpen]);
    if (image) {
        fileMenu_->addAction(actions_[C::FileClose]);
        fileMenu_->addAction(actions_[C::FileSave]);
        fileMenu_->addAction(actions_[C::FileSaveAs]);
        fileMenu_->addSeparator();
        fileMenu_->addAction(actions_[C::ExtractFrame]);
    }
    // The recent files are inserted just before this separator, so it marks their place between
    // the file commands and Exit.
    recentSeparator_ = fileMenu_->addSeparator();
    fileMenu_->addSeparator();
    fileMenu_->addAction(actions_[C::Exit]);
    connect(fileMenu_, &QMenu::aboutToShow, this, &CMainFrame::FillRecentFiles);
    // Filled now and again each time the File menu opens, which also picks up changes made through
    // SetRecentFiles.
    FillRecentFiles();

    QMenu* grab = menuBar()->addMenu("&Grab");
    grab->addAction(actions_[C::GrabFrame]);
    grab->addAction(actions_[C::FocusGrab]);
    grab->addAction(actions_[C::AbortFrame]);
    if (image) {
        grab->addAction(actions_[C::EndExposure]);
        grab->addAction(actions_[C::TriggerExposure]);
    }
    grab->addAction(actions_[C::SequenceGrab]);
    grab->addSeparator();
    grab->addAction(actions_[C::CameraControl]);
    grab->addAction(actions_[C::SetCoolerTemperature]);
    grab->addAction(actions_[C::BackgroundFlush]);
    grab->addAction(actions_[C::CalibrateFrames]);
    grab->addSeparator();
    grab->addAction(actions_[C::ChangePortSettings]);

    QMenu* view = menuBar()->addMenu("&View");
    if (image) {
        view->addAction(actions_[C::ZoomIn]);
        view->addAction(actions_[C::ZoomOut]);
        view->addAction(actions_[C::ZoomFit]);
        view->addAction(actions_[C::AutoStretch]);
        view->addSeparator();
        view->addAction(actions_[C::Statistics]);
        view->addAction(actions_[C::Histogram]);
        view->addAction(actions_[C::FitsHeader]);
    }
    view->addAction(actions_[C::FocusWindow]);
    view->addAction(actions_[C::TemperatureWindow]);
    view->addSeparator();
    view->addAction(actions_[C::ToolBar]);
    view->addAction(actions_[C::StatusBar]);
    // In the image layout the two bar toggles carry no '&' mnemonic; switching back restores it.
    actions_[C::ToolBar]->setText(image ? "Toolbar" : "&Toolbar");
    actions_[C::StatusBar]->setText(image ? "Status Bar" : "&Status Bar");

    if (image) {
        analysisMenu_ = menuBar()->addMenu("&Analysis");
        for (C command : {C::AnalyzeFullFrame, C::AnalyzeRegion, C::SubtractDarkFrame,
                          C::AnalysisSettings, C::UseDefaultSettings}) {
            analysisMenu_->addAction(actions_[command]);
        }
        analysisMenu_->addSeparator();
        analysisMenu_->addAction(actions_[C::CalibrationLibrary]);
        windowMenu_ = menuBar()->addMenu("&Window");
        windowMenu_->addAction(actions_[C::Cascade]);
        windowMenu_->addAction(actions_[C::Tile]);
        windowMenu_->addAction(actions_[C::ArrangeIcons]);
        // The numbered window list is rebuilt from the open windows each time the Window menu
        // opens.
        connect(windowMenu_, &QMenu::aboutToShow, this, &CMainFrame::FillWindowList);
    }

    QMenu* help = menuBar()->addMenu("&Help");
    help->addAction(actions_[C::About]);
    help->addAction(actions_[C::EnableDebugging]);

    // Every menu brings its items up to date as it opens, as the state can change any time.
    for (QAction* menuAction : menuBar()->actions()) {
        // Each rebuild makes new menus, so these connections do not pile up on old ones.
        if (QMenu* menu = menuAction->menu())
            connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateMenus);
    }
}

void CMainFrame::CreateToolBar() {
    toolBar_ = addToolBar("Toolbar");
    // A toolbar needs an object name for QMainWindow to save and restore its state.
    toolBar_->setObjectName("Toolbar");
    toolBar_->setIconSize(QSize(24, 24));
    toolBar_->addAction(actions_[Command::FileOpen]);
    toolBar_->addAction(actions_[Command::FileSave]);
    toolBar_->addSeparator();
    toolBar_->addAction(actions_[Command::ZoomIn]);
    toolBar_->addAction(actions_[Command::ZoomOut]);
    toolBar_->addAction(actions_[Command::AutoStretch]);
    toolBar_->addSeparator();
    toolBar_->addAction(actions_[Command::About]);
}

void CMainFrame::UpdateMenus() {
    using C = Command;
    // The menu bar is brought to the right layout first, so the states below are set on the items
    // actually shown.
    CreateMenus();
    UpdateCaption();
    CLumentaDoc* document = ActiveDocument();
    const bool image = document != nullptr;

    // A save in progress disables the commands that would write or change the same document.
    const bool saving = document && document->IsSaving();
    actions_[C::FileSave]->setEnabled(image && !saving);
    actions_[C::FileSaveAs]->setEnabled(image && !saving);
    actions_[C::SubtractDarkFrame]->setEnabled(image && !saving);
    for (C command :
         {C::FileClose, C::ZoomIn, C::ZoomOut, C::ZoomFit, C::AnalyzeFullFrame, C::AnalyzeRegion,
          C::AnalysisSettings, C::UseDefaultSettings, C::Cascade, C::Tile, C::ArrangeIcons}) {
        actions_[command]->setEnabled(image);
    }

    // These three need both an image and the analysis plug-in; their check marks still follow the
    // analysis windows while disabled.
    actions_[C::Statistics]->setEnabled(image && analysis_);
    actions_[C::Histogram]->setEnabled(image && analysis_);
    actions_[C::Statistics]->setChecked(analysis_ && analysis_->StatisticsShown());
    actions_[C::Histogram]->setChecked(analysis_ && analysis_->HistogramShown());
    actions_[C::FitsHeader]->setEnabled(image && analysis_);
    actions_[C::FitsHeader]->setChecked(analysis_ && analysis_->FitsHeaderShown());
    // The calibration library and focus window need only the analysis plug-in, not an image.
    actions_[C::CalibrationLibrary]->setEnabled(analysis_ != nullptr);
    actions_[C::CalibrationLibrary]->setChecked(analysis_ && analysis_->CalibrationLibraryShown());
    actions_[C::FocusWindow]->setEnabled(analysis_ != nullptr);
    actions_[C::FocusWindow]->setChecked(analysis_ && analysis_->FocusShown());
    // isHidden rather than isVisible, so the check mark stays right before the main window itself
    // is shown, when every child still reports not visible.
    actions_[C::ToolBar]->setChecked(toolBar_ && !toolBar_->isHidden());
    actions_[C::StatusBar]->setChecked(!statusBar()->isHidden());

    for (const CameraItem& item : kCameraItems) {
        const CommandState state =
            camera_ ? camera_->QueryCameraCommand(item.camera) : CommandState{};
        QAction* action = actions_[item.command];
        action->setEnabled(state.enabled);
        // Only the checkable items take the check mark.
        if (action->isCheckable()) action->setChecked(state.checked);
        const QString alternate = AlternateText(item.command);
        // Only items with an alternate text switch; the others keep the text AddAction gave them.
        if (!alternate.isEmpty())
            action->setText(state.alternateText ? alternate : QString(item.text));
    }
    // End Exposure is enabled only when the camera side says the camera accepts it.
    if (!camera_) actions_[C::EndExposure]->setEnabled(false);
}

void CMainFrame::FillRecentFiles() {
    // The old entries are owned by this window; deleting an action also takes it out of the File
    // menu.
    for (QAction* action : recentActions_) delete action;
    recentActions_.clear();
    const QStringList& files = recentFiles_;
    // An empty list shows one disabled "Recent File" placeholder, which the next fill deletes like
    // any other entry.
    if (files.isEmpty()) {
        auto* none = new QAction("Recent File", this);
        none->setEnabled(false);
        fileMenu_->insertAction(recentSeparator_, none);
        recentActions_.push_back(none);
        return;
    }
    for (int i = 0; i < files.size(); ++i) {
        // The number becomes the mnemonic: the first file reads "&1 " followed by its stored path.
        auto* action = new QAction(QString("&%1 %2").arg(i + 1).arg(files[i]), this);
        action->setStatusTip("Open this document");
        const QString path = files[i];
        // Each entry holds its own copy of the path and goes through the same signal as File >
        // Open.
        connect(action, &QAction::triggered, this, [this, path] { emit OpenFileRequested(path); });
        fileMenu_->insertAction(recentSeparator_, action);
        recentActions_.push_back(action);
    }
}

void CMainFrame::FillWindowList() {
    // These actions were made by the Window menu's addAction; deleting them removes them from the
    // menu before the list is rebuilt.
    for (QAction* action : windowListActions_) delete action;
    windowListActions_.clear();
    const QList<QMdiSubWindow*> windows = mdiArea_->subWindowList();
    // With no windows there is neither a separator nor a list.
    if (windows.isEmpty()) return;
    // The separator is stored with the entries so the next fill removes it too.
    windowListActions_.push_back(windowMenu_->addSeparator());
    for (int i = 0; i < windows.size(); ++i) {
        QMdiSubWindow* window = windows[i];
        auto* action =
            windowMenu_->addAction(QString("&%1 %2").arg(i + 1).arg(window->windowTitle()));
        action->setCheckable(true);
        // Only the active window's entry is checked; with focus elsewhere, none is.
        action->setChecked(window == mdiArea_->activeSubWindow());
        action->setStatusTip("Activate this window");
        connect(action, &QAction::triggered, this,
                [this, window] { mdiArea_->setActiveSubWindow(window); });
        windowListActions_.push_back(action);
    }
}
