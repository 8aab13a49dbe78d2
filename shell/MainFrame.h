// SPDX-License-Identifier: GPL-3.0-or-later
// The program's multi-document main window: menus, toolbar, the five-pane status bar, the
// image windows in an MDI area, and the hand-over of the current image to the analysis
// windows. The camera commands (FrameHooks.h) and the analysis windows plug in.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <array>
#include <map>
#include <memory>

#include "analysis/IAnalysisWindows.h"
#include "base/OperatorHooks.h"
#include "shell/FrameHooks.h"

class QAction;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QToolBar;
class CChildFrame;
class CLumentaDoc;
class CLumentaView;

class CMainFrame : public QMainWindow {
    Q_OBJECT
  public:
    // The main window's own commands, one action each.
    enum class Command {
        FileOpen,
        FileClose,
        FileSave,
        FileSaveAs,
        ExtractFrame,
        Exit,
        GrabFrame,
        FocusGrab,
        AbortFrame,
        EndExposure,
        TriggerExposure,
        SequenceGrab,
        CameraControl,
        SetCoolerTemperature,
        BackgroundFlush,
        CalibrateFrames,
        ChangePortSettings,
        ZoomIn,
        ZoomOut,
        ZoomFit,
        AutoStretch,
        Statistics,
        Histogram,
        FocusWindow,
        FitsHeader,
        CalibrationLibrary,
        TemperatureWindow,
        ToolBar,
        StatusBar,
        AnalyzeFullFrame,
        AnalyzeRegion,
        SubtractDarkFrame,
        AnalysisSettings,
        UseDefaultSettings,
        Cascade,
        Tile,
        ArrangeIcons,
        About,
        EnableDebugging,
    };
    static constexpr int kPaneCount = 5;

    CMainFrame();
    ~CMainFrame() override;

    // Plug-ins of the camera side and the analysis windows; the window owns them.
    void SetCameraCommands(std::unique_ptr<ICameraCommands> commands);
    void SetAnalysisWindows(std::unique_ptr<IAnalysisWindows> windows);
    ICameraCommands* CameraCommands() const { return camera_.get(); }

    // The view's document becomes the current image (none without a view) when it differs
    // from the last one announced, or always when forced (newFrame: a grabbed frame arrived).
    void NotifyActiveImage(CLumentaView* view, bool force = false, bool newFrame = false);
    CLumentaDoc* LastNotifiedDocument() const { return lastNotified_; }
    // A view is going away: the analysis windows must not keep its document.
    void ViewDestroyed(CLumentaView* view);
    void SetGrabRegion(const ImageRect& region);
    // The camera side announces grabs to the analysis windows.
    void NotifyGrabStarted(int frameType, int width, int height);
    IAnalysisWindows* AnalysisWindows() const { return analysis_.get(); }

    QMdiArea* MdiArea() const { return mdiArea_; }
    CChildFrame* ActiveFrame() const;
    CLumentaView* ActiveView() const;
    CLumentaDoc* ActiveDocument() const;
    void ActivateDocument(CLumentaDoc* document);

    QAction* Action(Command command) const { return actions_.at(command); }
    QString PaneText(int pane) const;
    // Brings every menu item's visibility, enabling, check mark and text up to date.
    void UpdateMenus();
    // The File menu's recent files, newest first.
    void SetRecentFiles(const QStringList& files);

  signals:
    // The current image changed (see NotifyActiveImage); none when no image window is left.
    void ActiveImageChanged(CLumentaDoc* document);
    // File > Open chose a file, or a recent file was picked.
    void OpenFileRequested(const QString& path);

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateStatusBar();
    void InstallOperatorHooks();
    QAction* AddAction(Command command, const QString& text, const QString& prompt,
                       void (CMainFrame::*slot)());
    void OnSubWindowActivated(QMdiSubWindow* window);
    void UpdateCaption();
    void FillRecentFiles();
    void FillWindowList();
    void ShowMessageBox(const QString& text, MessageIcon icon);
    void SetPaneText(int pane, const QString& text);
    void ArrangeIcons();

    void RunCamera(CameraCommand command);
    void OnFileOpen();
    void OnFileClose();
    void OnFileSave();
    void OnFileSaveAs();
    void OnZoomIn();
    void OnZoomOut();
    void OnZoomFit();
    void OnAutoStretch(bool on);
    void OnStatistics();
    void OnHistogram();
    void OnFocusWindow();
    void OnFitsHeader();
    void OnCalibrationLibrary();
    void OnToggleToolBar();
    void OnToggleStatusBar();
    void OnAnalyzeFullFrame();
    void OnAnalyzeRegion();
    void OnSubtractDarkFrame();
    void OnAnalysisSettings();
    void OnUseDefaultSettings();
    void OnAbout();

    QMdiArea* mdiArea_;
    QToolBar* toolBar_ = nullptr;
    std::array<QLabel*, kPaneCount> panes_{};
    std::map<Command, QAction*> actions_;
    bool menusForImage_ = false;
    QMenu* fileMenu_ = nullptr;
    QMenu* windowMenu_ = nullptr;
    QMenu* analysisMenu_ = nullptr;
    QAction* recentSeparator_ = nullptr;
    std::vector<QAction*> recentActions_;
    QStringList recentFiles_;
    std::vector<QAction*> windowListActions_;
    QPointer<CLumentaView> activeView_;
    CLumentaDoc* lastNotified_ = nullptr;
    std::unique_ptr<ICameraCommands> camera_;
    std::unique_ptr<IAnalysisWindows> analysis_;
    MessageHandler previousMessageHandler_;
    StatusTextHandler previousStatusHandler_;
};
