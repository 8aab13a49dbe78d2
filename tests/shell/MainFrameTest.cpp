// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: both menus with their texts and keys, prompts and tool tips, toolbar,
// status panes, the camera and analysis-window hooks, the current-image hand-over, the
// recent-file list and the position stored at close.
#include <QAction>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QToolBar>
#include <map>
#include <thread>

#include "base/OperatorHooks.h"
#include "base/SettingsStore.h"
#include "common/ShellFixture.h"
#include "shell/AboutDialog.h"
#include "view/LumentaView.h"

namespace {

using C = CMainFrame::Command;

// Menu title -> item texts as shown, separators left out.
std::map<QString, QStringList> MenuTexts(CMainFrame* frame) {
    // For each visible menu, aboutToShow is emitted first, so any handler that updates items when
    // the menu opens runs before the texts are read. Invisible menus, invisible items and
    // separators are left out. Results are keyed by the menu title, mnemonic included.
    std::map<QString, QStringList> menus;
    for (QAction* menuAction : frame->menuBar()->actions()) {
        if (!menuAction->menu() || !menuAction->isVisible()) continue;
        emit menuAction->menu()->aboutToShow();
        QStringList items;
        for (QAction* item : menuAction->menu()->actions())
            if (!item->isSeparator() && item->isVisible()) items << item->text();
        menus[menuAction->text()] = items;
    }
    return menus;
}

class FakeCamera : public ICameraCommands {
  public:
    // Commands are stored in the order they arrive, so the test can compare the exact sequence.
    void OnCameraCommand(CameraCommand command) override { commands.push_back(command); }
    // A default CommandState is returned for every command. Only the four fields matched below are
    // set from the public flags.
    CommandState QueryCameraCommand(CameraCommand command) override {
        CommandState state;
        if (command == CameraCommand::CameraControl) state.alternateText = panelVisible;
        if (command == CameraCommand::BackgroundFlush) state.checked = flushing;
        if (command == CameraCommand::EndExposure) state.enabled = finishAccepted;
        if (command == CameraCommand::EnableDebugging) state.alternateText = debugging;
        return state;
    }
    std::vector<CameraCommand> commands;
    bool panelVisible = false;
    bool flushing = false;
    bool finishAccepted = false;
    bool debugging = false;
};

class FakeAnalysisWindows : public IAnalysisWindows {
  public:
    // The fake keeps a reference to a vector owned by the test and appends every announced
    // document to it, newest last.
    explicit FakeAnalysisWindows(std::vector<CLumentaDoc*>& images) : images_(images) {}
    void SetImage(CLumentaDoc* document, bool) override { images_.push_back(document); }
    void ToggleStatistics() override { statistics = !statistics; }
    void ToggleHistogram() override { histogram = !histogram; }
    bool StatisticsShown() const override { return statistics; }
    bool HistogramShown() const override { return histogram; }
    bool statistics = false;
    bool histogram = false;

  private:
    std::vector<CLumentaDoc*>& images_;
};

}  // namespace

// At start exactly one document exists, the Grab Window. It is the application's grab document,
// and its title follows "Lumenta - " in the caption.
TEST_F(ShellTest, StartsWithTheGrabWindowAndItsTitleInTheCaption) {
    ASSERT_EQ(Documents().size(), 1u);
    CLumentaDoc* grab = Documents().front();
    EXPECT_TRUE(grab->IsGrabWindow);
    EXPECT_EQ(grab->GetTitle(), "Grab Window");
    EXPECT_EQ(app_->GrabDocument(), grab);
    EXPECT_EQ(Frame()->windowTitle(), "Lumenta - Grab Window");
}

TEST_F(ShellTest, ImageWindowMenuHasEveryItem) {
    // The whole map is compared at once, so a missing, extra or reordered menu or item fails.
    // Shortcut texts follow a tab in each item.
    const auto menus = MenuTexts(Frame());
    const std::map<QString, QStringList> expected = {
        {"&File",
         {"&Open...\tCtrl+O", "&Close", "&Save\tCtrl+S", "Save &As...", "Extract Frame",
          "Recent File", "E&xit"}},
        {"&Grab",
         {"&Grab Frame\tCtrl+G", "&Focus Grab\tCtrl+F", "&Abort Frame\tPause", "&End Exposure",
          "Trigger Exposure", "Sequence Grab", "&Camera Control\tCtrl-W", "Set Cooler &Temperature",
          "Background Flush CCD", "Ca&librate Frames", "C&hange Port Settings\tCtrl+I"}},
        {"&View",
         {"Zoom &In	Ctrl++", "Zoom &Out	Ctrl+-", "Zoom &Fit	Ctrl+0", "&Auto Stretch",
          "&Statistics", "&Histogram", "FITS Hea&der", "Fo&cus", "T&emperature", "Toolbar",
          "Status Bar"}},
        {"&Analysis",
         {"Analyze &Full Frame", "Analyze &Region", "Subtract Dark Frame", "&Settings",
          "Use &Default Settings", "Calibration &Library"}},
        {"&Window", {"&Cascade", "&Tile", "&Arrange Icons", "&1 Grab Window"}},
        {"&Help", {"&About Lumenta...", "Enable Debugging"}},
    };
    EXPECT_EQ(menus, expected);
}

TEST_F(ShellTest, MenuWithoutImageWindowKeepsOnlyTheWindowlessItems) {
    // Closing is completed through the event loop, so the test waits until no document is left
    // before reading the menus.
    Documents().front()->OnFileClose();
    ASSERT_TRUE(ProcessEventsUntil([&] { return Documents().empty(); }));
    const auto menus = MenuTexts(Frame());
    // Without an image window, the Analysis and Window menus disappear, and the File, Grab and
    // View menus keep only their window-independent items.
    const std::map<QString, QStringList> expected = {
        {"&File", {"&Open...\tCtrl+O", "Recent File", "E&xit"}},
        {"&Grab",
         {"&Grab Frame\tCtrl+G", "&Focus Grab\tCtrl+F", "&Abort Frame\tPause", "Sequence Grab",
          "&Camera Control\tCtrl-W", "Set Cooler &Temperature", "Background Flush CCD",
          "Ca&librate Frames", "C&hange Port Settings\tCtrl+I"}},
        {"&View", {"Fo&cus", "T&emperature", "&Toolbar", "&Status Bar"}},
        {"&Help", {"&About Lumenta...", "Enable Debugging"}},
    };
    EXPECT_EQ(menus, expected);
    EXPECT_EQ(Frame()->windowTitle(), "Lumenta");
    EXPECT_EQ(Frame()->PaneText(PaneMessage), "Ready.");
}

TEST_F(ShellTest, KeysAreBoundOnlyWhereTheKeyTableSaysSo) {
    // The shortcuts are compared as whole lists. An empty list means no key is bound, even where
    // the menu text shows one, as for Focus Grab and Change Port Settings. Zoom In takes two keys,
    // Ctrl++ and Ctrl+=.
    const std::vector<std::pair<C, QList<QKeySequence>>> cases = {
        {C::FileOpen, {QKeySequence("Ctrl+O")}},
        {C::FileSave, {QKeySequence("Ctrl+S")}},
        {C::GrabFrame, {QKeySequence("Ctrl+G")}},
        {C::FocusGrab, {}},
        {C::AbortFrame, {QKeySequence(Qt::Key_Pause)}},
        {C::CameraControl, {QKeySequence("Ctrl+W")}},
        {C::ChangePortSettings, {}},
        {C::ZoomIn,
         {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)}},
        {C::ZoomOut, {QKeySequence(Qt::CTRL | Qt::Key_Minus)}},
        {C::ZoomFit, {QKeySequence("Ctrl+0")}},
        {C::Statistics, {}},
    };
    for (const auto& [command, keys] : cases)
        EXPECT_EQ(Frame()->Action(command)->shortcuts(), keys)
            << Frame()->Action(command)->text().toStdString();
}

TEST_F(ShellTest, PromptsGoToPaneZeroAndShortNamesAreToolTips) {
    const std::vector<std::tuple<C, QString, QString>> cases = {
        {C::GrabFrame, "Grab image from CCD camera", "Grab Frame"},
        {C::ChangePortSettings, "Re-initilizes camera interface", "Re-Initialize Camera"},
        {C::SubtractDarkFrame, "Subtract dark frame from image", "Subtract dark frame"},
        {C::AnalysisSettings, "Modify default analysis settings", "Default Settings"},
        {C::ZoomIn, "Zoom In", "Zoom In"},
        {C::FileOpen, "Open an existing document", "Open"},
        {C::EnableDebugging, "Enables Debugging Output", "Enables Debugging Output"},
    };
    // Each prompt is both the status tip and the text shown in the message pane when the item is
    // hovered. The tool tip holds the short name.
    for (const auto& [command, prompt, tip] : cases) {
        QAction* action = Frame()->Action(command);
        EXPECT_EQ(action->statusTip(), prompt);
        EXPECT_EQ(action->toolTip(), tip);
        action->showStatusText(Frame());
        EXPECT_EQ(Frame()->PaneText(PaneMessage), prompt);
    }
    // Leaving the item brings "Ready" back.
    QStatusTipEvent leave{QString()};
    QApplication::sendEvent(Frame(), &leave);
    // An empty status tip event restores "Ready" without a full stop, unlike the "Ready." set
    // elsewhere.
    EXPECT_EQ(Frame()->PaneText(PaneMessage), "Ready");
}

TEST_F(ShellTest, ToolbarAndStatusBarLayout) {
    QToolBar* toolbar = Frame()->findChild<QToolBar*>();
    ASSERT_NE(toolbar, nullptr);
    // A nullptr marks the position of a separator in the expected order.
    QList<QAction*> expected = {Frame()->Action(C::FileOpen),
                                Frame()->Action(C::FileSave),
                                nullptr,
                                Frame()->Action(C::ZoomIn),
                                Frame()->Action(C::ZoomOut),
                                Frame()->Action(C::AutoStretch),
                                nullptr,
                                Frame()->Action(C::About)};
    const QList<QAction*> actual = toolbar->actions();
    ASSERT_EQ(actual.size(), expected.size());
    for (int i = 0; i < actual.size(); ++i) {
        if (expected[i]) {
            EXPECT_EQ(actual[i], expected[i]);
            // Every real toolbar action must carry an icon.
            EXPECT_FALSE(actual[i]->icon().isNull());
        } else {
            EXPECT_TRUE(actual[i]->isSeparator());
        }
    }

    // Panes 1 to 4 have fixed widths, at least 65, 40, 120 and 140 pixels and wide enough
    // for what they show; pane 0 takes the rest.
    const QList<QLabel*> panes =
        Frame()->statusBar()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    std::vector<QLabel*> fixed;
    for (QLabel* pane : panes)
        if (pane->minimumWidth() == pane->maximumWidth()) fixed.push_back(pane);
    ASSERT_EQ(fixed.size(), 4u);
    const int least[] = {65, 40, 120, 140};
    // The first two fixed panes must fit "4096x4096" and "6400%". The empty strings measure zero,
    // so only the least widths apply to the last two.
    const char* widest[] = {"4096x4096", "6400%", "", ""};
    for (size_t i = 0; i < fixed.size(); ++i) {
        EXPECT_GE(fixed[i]->width(), least[i]);
        EXPECT_GE(fixed[i]->contentsRect().width(),
                  fixed[i]->fontMetrics().horizontalAdvance(widest[i]));
    }
    EXPECT_LT(fixed[0]->width(), fixed[2]->width());

    // View toggles hide and show the bars, with check marks following.
    Frame()->show();
    // The toolbar goes off, then the status bar, then the toolbar comes back on. The status bar's
    // check mark must stay off, showing the two toggles are independent.
    Frame()->Action(C::ToolBar)->trigger();
    EXPECT_TRUE(toolbar->isHidden());
    Frame()->UpdateMenus();
    EXPECT_FALSE(Frame()->Action(C::ToolBar)->isChecked());
    Frame()->Action(C::StatusBar)->trigger();
    EXPECT_TRUE(Frame()->statusBar()->isHidden());
    Frame()->Action(C::ToolBar)->trigger();
    Frame()->UpdateMenus();
    EXPECT_FALSE(toolbar->isHidden());
    EXPECT_TRUE(Frame()->Action(C::ToolBar)->isChecked());
    EXPECT_FALSE(Frame()->Action(C::StatusBar)->isChecked());
}

TEST_F(ShellTest, NewImageWindowsOpenInsideTheAreaCascading) {
    Frame()->resize(900, 700);
    Frame()->show();
    // The twelve files plus the Grab Window give 13 sub-windows. Each window after the first must
    // lie inside the viewport and sit one equal step down and right from the one before, or start
    // again at (0, 0). Neither scroll bar may appear.
    const auto plane = MakePlane(64, 48, [](int x, int) { return x; });
    for (int i = 0; i < 12; ++i) {
        const std::string path = WriteFits(FormatText("small%d.fit", i), *plane);
        ASSERT_NE(app_->OpenDocumentFile(QString::fromStdString(path)), nullptr);
    }
    QMdiArea* area = Frame()->MdiArea();
    const QRect inside = area->viewport()->rect();
    const QList<QMdiSubWindow*> windows = area->subWindowList();
    ASSERT_EQ(windows.size(), 13);  // with the Grab Window
    for (int i = 1; i < windows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(inside.contains(windows[i]->geometry()))
            << windows[i]->x() << "," << windows[i]->y();
        const QPoint step = windows[i]->pos() - windows[i - 1]->pos();
        // One step down and to the right, or back at the corner.
        EXPECT_TRUE((step.x() > 0 && step.x() == step.y()) || windows[i]->pos() == QPoint(0, 0));
    }
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(area->verticalScrollBar()->isVisible());
}

TEST_F(ShellTest, AutoStretchButtonRedrawsEveryImageAndIsKept) {
    Frame()->show();
    // Values stay between 1000 and 1020, so the linear rendering is faint and a stretch visibly
    // changes the grabbed view image.
    auto plane = MakePlane(64, 64, [](int x, int y) { return 1000 + (x * 7 + y * 3) % 21; });
    const std::string path = WriteFits("faint.fit", *plane);
    CLumentaDoc* document = app_->OpenDocumentFile(QString::fromStdString(path));
    ASSERT_NE(document, nullptr);
    CLumentaView* view = Frame()->ActiveView();
    const QImage linear = view->grab().toImage();
    QAction* stretch = Frame()->Action(C::AutoStretch);
    EXPECT_FALSE(stretch->isChecked());

    QToolBar* toolbar = Frame()->findChild<QToolBar*>();
    QTest::mouseClick(toolbar->widgetForAction(stretch), Qt::LeftButton);
    EXPECT_TRUE(stretch->isChecked());
    // Each read uses the opposite of the expected value as its default, so a setting that was
    // never stored fails the check.
    EXPECT_EQ(ReadSettingInt("View", "AutoStretch", 0), 1);
    EXPECT_NE(view->grab().toImage(), linear);

    QTest::mouseClick(toolbar->widgetForAction(stretch), Qt::LeftButton);
    EXPECT_EQ(ReadSettingInt("View", "AutoStretch", 1), 0);
    EXPECT_EQ(view->grab().toImage(), linear);
}

// The alternate text flags switch the Camera Control item to its Hide text and the debugging item
// to "Disable Debugging". The checked and enabled flags reach Background Flush and End Exposure
// only after UpdateMenus. Triggered actions are passed on as camera commands, in order.
TEST_F(ShellTest, CameraItemsFollowTheCameraSide) {
    auto camera = std::make_unique<FakeCamera>();
    FakeCamera* fake = camera.get();
    Frame()->SetCameraCommands(std::move(camera));

    QAction* control = Frame()->Action(C::CameraControl);
    Frame()->UpdateMenus();
    EXPECT_EQ(control->text(), "&Camera Control\tCtrl-W");
    EXPECT_FALSE(Frame()->Action(C::EndExposure)->isEnabled());
    fake->panelVisible = true;
    fake->flushing = true;
    fake->finishAccepted = true;
    fake->debugging = true;
    Frame()->UpdateMenus();
    EXPECT_EQ(control->text(), "&Hide Camera Control\tCtrl-W");
    EXPECT_TRUE(Frame()->Action(C::BackgroundFlush)->isChecked());
    EXPECT_TRUE(Frame()->Action(C::EndExposure)->isEnabled());
    EXPECT_EQ(Frame()->Action(C::EnableDebugging)->text(), "Disable Debugging");

    Frame()->Action(C::GrabFrame)->trigger();
    Frame()->Action(C::AbortFrame)->trigger();
    EXPECT_EQ(fake->commands,
              (std::vector<CameraCommand>{CameraCommand::GrabFrame, CameraCommand::AbortFrame}));
}

TEST_F(ShellTest, AnalysisWindowsToggleAndFollowTheCurrentImage) {
    std::vector<CLumentaDoc*> images;
    auto windows = std::make_unique<FakeAnalysisWindows>(images);
    FakeAnalysisWindows* fake = windows.get();
    // Installing the windows announces the current image right away, which is why the list already
    // ends with the Grab Window.
    Frame()->SetAnalysisWindows(std::move(windows));
    CLumentaDoc* grab = Documents().front();
    ASSERT_FALSE(images.empty());
    EXPECT_EQ(images.back(), grab);

    Frame()->Action(C::Statistics)->trigger();
    Frame()->UpdateMenus();
    EXPECT_TRUE(fake->statistics);
    EXPECT_TRUE(Frame()->Action(C::Statistics)->isChecked());
    Frame()->Action(C::Statistics)->trigger();
    Frame()->UpdateMenus();
    EXPECT_FALSE(Frame()->Action(C::Statistics)->isChecked());

    // The same image again is not announced unless forced.
    images.clear();
    CLumentaView* view = Frame()->ActiveView();
    // The false flag announces nothing, because the view's document is already the current image.
    // The true flag forces a second announcement.
    Frame()->NotifyActiveImage(view, false);
    EXPECT_TRUE(images.empty());
    Frame()->NotifyActiveImage(view, true);
    EXPECT_EQ(images, std::vector<CLumentaDoc*>{grab});

    // Opening a file makes it current; closing it leaves no dangling image behind.
    auto plane = MakePlane(8, 6, [](int x, int y) { return x * 100 + y; });
    CLumentaDoc* opened =
        app_->OpenDocumentFile(QString::fromStdString(WriteFits("a.fit", *plane)));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(images.back(), opened);
    // After the close completes, neither the last announcement nor the frame's last notified
    // document may still point at the closed document.
    opened->OnFileClose();
    ASSERT_TRUE(ProcessEventsUntil([&] { return Documents().size() == 1; }));
    EXPECT_NE(images.back(), opened);
    EXPECT_NE(Frame()->LastNotifiedDocument(), opened);
}

TEST_F(ShellTest, RecentFilesKeepTheLastFourInTheirSection) {
    auto plane = MakePlane(4, 4, [](int x, int y) { return x + y; });
    std::vector<std::string> paths;
    // Five files are opened in order. The newest, paths[4], is stored as File1, and paths[1] as
    // File4. The oldest, paths[0], drops out, leaving four.
    for (int i = 0; i < 5; ++i) {
        paths.push_back(WriteFits("r" + std::to_string(i) + ".fit", *plane));
        ASSERT_NE(app_->OpenDocumentFile(QString::fromStdString(paths.back())), nullptr);
    }
    EXPECT_EQ(ReadSettingString("Recent File List", "File1", ""), paths[4]);
    EXPECT_EQ(ReadSettingString("Recent File List", "File4", ""), paths[1]);
    EXPECT_EQ(app_->RecentFiles().size(), 4);

    // Opening a file that is open already brings its window forward instead of a second one.
    const size_t windows = Documents().size();
    // paths[2] is already open, so the window count stays the same and its document becomes the
    // active one.
    app_->OpenDocumentFile(QString::fromStdString(paths[2]));
    EXPECT_EQ(Documents().size(), windows);
    EXPECT_EQ(Frame()->ActiveDocument()->GetPathName().toStdString(), paths[2]);
}

TEST_F(ShellTest, ClosingStoresTheMainPositionAndIsRefusedDuringAGrab) {
    Frame()->setGeometry(50, 60, 900, 700);
    Frame()->show();
    CLumentaDoc* grab = Documents().front();
    // The flag is set by hand, with no real grab running, to test the refusal.
    grab->GrabInProgress = true;
    EXPECT_FALSE(Frame()->close());
    EXPECT_EQ(Recorder().MessageTexts(),
              std::vector<std::string>{"Cannot close window while grab is in progress."});
    EXPECT_EQ(Documents().size(), 1u);
    // The width is stored even though the close was refused, so the position is written before the
    // refusal check.
    EXPECT_EQ(ReadSettingInt("Main", "Pos_XW", -1), Frame()->frameGeometry().width());

    grab->GrabInProgress = false;
    EXPECT_TRUE(Frame()->close());
    EXPECT_TRUE(ProcessEventsUntil([&] { return Documents().empty(); }));
    // The default of -1 marks a missing key, so these checks show that the position keys were
    // stored at close.
    EXPECT_NE(ReadSettingInt("Main", "Pos_X", -1), -1);
    EXPECT_NE(ReadSettingInt("Main", "Pos_YW", -1), -1);
}

TEST_F(ShellTest, MessagesFromOtherThreadsReachTheWindowThread) {
    // Without the recorder, the main window's own handler runs; its box would block, so
    // check only that a worker's status text arrives on the user-interface thread.
    recorder_.reset();
    // The text is set from a worker thread that has already finished. It must still reach the pane
    // through the event loop on the user-interface thread.
    std::thread worker([] { SetStatusText(PaneGrabStatus, "Exposing 3 s"); });
    worker.join();
    EXPECT_TRUE(
        ProcessEventsUntil([&] { return Frame()->PaneText(PaneGrabStatus) == "Exposing 3 s"; }));
}

// Counts the paints of the status panes.
class PanePaints : public QObject {
  public:
    explicit PanePaints(const QList<QLabel*>& panes) {
        // The filter is installed on each pane and returns false, so paint events are counted but
        // still delivered.
        for (QLabel* pane : panes) pane->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++counts[watched];
        return false;
    }
    std::map<QObject*, int> counts;
};

// A frame's handling sets many pane texts in one go; none may be painted while the thread is
// busy with them, and each pane is painted once afterwards with its last text.
TEST_F(ShellTest, PaneTextsOfOneBurstArePaintedOnceAfterIt) {
    recorder_.reset();  // the real panes, not the recorder
    Frame()->show();
    // The short wait after exposure lets the first paints pass before the counter is installed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Frame()));
    QTest::qWait(50);
    const QList<QLabel*> panes = Frame()->statusBar()->findChildren<QLabel*>();
    ASSERT_EQ(panes.size(), CMainFrame::kPaneCount);
    PanePaints paints(panes);

    // Sixteen rounds, rows 0 to 240, each set the grab status once and the message pane twice. The
    // zoom pane is set last, and no paint may have happened by the end.
    for (int row = 0; row < 256; row += 16) {
        SetStatusText(PaneGrabStatus, FormatText("Grabbing row %d", row));
        SetStatusText(PaneMessage, "Creating image bitmap.");
        SetStatusText(PaneMessage, "Ready.");
    }
    SetStatusText(PaneZoom, "25%");
    EXPECT_TRUE(paints.counts.empty()) << "painted while the burst ran";

    QLabel* grabPane = panes[PaneGrabStatus];
    ASSERT_TRUE(ProcessEventsUntil([&] { return paints.counts[grabPane] > 0; }));
    // The extra wait gives any further paint time to arrive. Each of the three panes must then be
    // painted exactly once, showing its last text.
    QTest::qWait(50);
    EXPECT_EQ(paints.counts[grabPane], 1);
    EXPECT_EQ(paints.counts[panes[PaneMessage]], 1);
    EXPECT_EQ(paints.counts[panes[PaneZoom]], 1);
    EXPECT_EQ(Frame()->PaneText(PaneGrabStatus), "Grabbing row 240");
    EXPECT_EQ(Frame()->PaneText(PaneMessage), "Ready.");
}

TEST(AboutBoxTest, ShowsTheVersionsAndTheBuildDate) {
    CAboutDialog about;
    QStringList lines;
    // Empty labels are skipped, so only shown text lines are compared.
    for (QLabel* label : about.findChildren<QLabel*>())
        if (!label->text().isEmpty()) lines << label->text();
    EXPECT_EQ(about.windowTitle(), "About Lumenta");
    EXPECT_TRUE(lines.contains("Lumenta Version 1.6.1"));
    EXPECT_TRUE(lines.contains(CAboutDialog::LibraryVersionLine()));
    EXPECT_TRUE(CAboutDialog::LibraryVersionLine().startsWith("libvyr"));
    // "Feb 15 2010", one space between the parts even for single-digit days.
    const QString date = CAboutDialog::BuildDate();
    // The pattern requires a capitalised three-letter month, a day from 1 to 99 without a leading
    // zero or padding, and a four-digit year, with single spaces between.
    EXPECT_TRUE(QRegularExpression("^[A-Z][a-z]{2} [1-9][0-9]? [0-9]{4}$").match(date).hasMatch())
        << date.toStdString();
    EXPECT_TRUE(lines.contains("Build Date: " + date));
}
