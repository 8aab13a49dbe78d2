// SPDX-License-Identifier: GPL-3.0-or-later
// Saving from the menu: on a worker thread while the window keeps painting, with the name
// asked for the "Grab Window", and closing refused until the save has ended.
#include <QImage>
#include <QPainter>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "common/ShellFixture.h"
#include "files/SmallFileSystem.h"
#include "view/LumentaView.h"

// Fixture: each test works on the shell's first document, given a 6 x 5 plane where pixel (x, y)
// holds 100 + 10x + y, so (5, 4) is 154, and analysed in full before anything is saved.
class DocumentSaveTest : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        document_ = Documents().front();
        document_->Plane = MakePlane(6, 5, [](int x, int y) { return 100 + 10 * x + y; });
        document_->AnalyzeFullFrame();
    }
    CLumentaDoc* document_ = nullptr;
};

// An unnamed "Grab Window" document asks for a name on its first save, and the chosen path then
// becomes its title, its path name, part of the frame title and the first recent file.
TEST_F(DocumentSaveTest, GrabWindowSaveAsksForANameAndTakesIt) {
    const QString path = QString::fromStdString(dir_.File("first light.fit"));
    // The fake dialog returns queued answers in order; with none queued it counts as cancelled, as
    // the Save As test below relies on.
    dialogs_.answers.push_back(path);
    document_->OnFileSave();
    ASSERT_EQ(dialogs_.requests.size(), 1u);
    EXPECT_EQ(dialogs_.requests[0].kind, FileDialogRequest::Kind::Save);
    EXPECT_EQ(dialogs_.requests[0].initialName, "Grab Window");
    EXPECT_EQ(dialogs_.requests[0].filter, kOpenFileFilter);

    // The write runs on a worker, so the event loop is pumped until IsSaving clears; ASSERT stops
    // the test if the save never ends, before the checks read a half-finished state.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !document_->IsSaving(); }));
    EXPECT_EQ(document_->GetTitle(), "first light.fit");
    EXPECT_EQ(document_->GetPathName(), path);
    EXPECT_EQ(Frame()->windowTitle(), "Lumenta - first light.fit");
    EXPECT_TRUE(std::filesystem::exists(path.toStdString()));
    EXPECT_EQ(app_->RecentFiles().value(0), path);

    // The next save goes to that file without asking.
    document_->OnFileSave();
    // The request count still being 1 shows that the second save reused the stored path and opened
    // no dialog.
    EXPECT_EQ(dialogs_.requests.size(), 1u);
    // Waiting again keeps the second worker from outliving the test.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !document_->IsSaving(); }));
}

// Save As writes a copy but leaves the document unnamed, unlike the first plain save above; a
// cancelled dialog starts no save at all.
TEST_F(DocumentSaveTest, SaveAsKeepsTheDocumentsOwnNameAndCancelWritesNothing) {
    document_->OnFileSaveAs();  // cancelled
    EXPECT_FALSE(document_->IsSaving());

    const std::string path = dir_.File("copy.img");
    dialogs_.answers.push_back(QString::fromStdString(path));
    document_->OnFileSaveAs();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !document_->IsSaving(); }));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(document_->GetTitle(), "Grab Window");
    EXPECT_TRUE(document_->GetPathName().isEmpty());
}

// ".jpg" is not a save type (see the name table in DocumentTest), so the save must fail before
// touching the file that is already there.
TEST_F(DocumentSaveTest, AFailedSaveUnderANewNameNeverRemovesAnExistingFile) {
    // A refused type writes nothing, so the file that was there stays the user's.
    const std::string existing = dir_.File("notes.jpg");
    std::ofstream(existing) << "keep me";
    dialogs_.answers.push_back(QString::fromStdString(existing));
    document_->OnFileSave();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !document_->IsSaving(); }));
    EXPECT_TRUE(std::filesystem::exists(existing));
    EXPECT_EQ(document_->GetTitle(), "Grab Window");
    // The type refusal is the only message, and the title stays "Grab Window" because the name is
    // taken only after a successful save.
    EXPECT_EQ(Recorder().MessageTexts(),
              std::vector<std::string>{
                  "Could not determine what filetype to save image,\nimage not saved.\n"});
}

// While the worker writes, the status pane, the wait cursor and the disabled Save action mark the
// busy state, painting still returns, and close and dark subtraction are refused.
TEST_F(DocumentSaveTest, WindowRepaintsWhileASaveRunsAndCannotCloseUntilItEnds) {
    // A picture large enough that level-9 PNG compression of noise takes a while.
    std::mt19937 random(7);
    // Seed 7 keeps the noise the same on every run; masking with 0xFFFF keeps each pixel within 16
    // bits.
    document_->Plane = MakePlane(2000, 1500, [&](int, int) { return random() & 0xFFFF; });
    document_->AnalyzeFullFrame();
    CLumentaView* view = Frame()->ActiveView();
    ASSERT_NE(view, nullptr);

    const std::string path = dir_.File("noise.png");
    dialogs_.answers.push_back(QString::fromStdString(path));
    document_->OnFileSaveAs();
    // IsSaving is already true when OnFileSaveAs returns, which shows the write goes on after the
    // call.
    ASSERT_TRUE(document_->IsSaving());
    EXPECT_EQ(Recorder().StatusTexts().back(),
              (std::pair<int, std::string>{PaneMessage, "Saving " + path + "..."}));
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::WaitCursor);
    EXPECT_FALSE(Frame()->Action(CMainFrame::Command::FileSave)->isEnabled());

    // Paints complete while the worker writes.
    int paints = 0;
    QImage target(view->viewport()->size(), QImage::Format_RGB32);
    // At most three paints; the loop stops early once the save ends, and since IsSaving was
    // asserted, paints >= 1 holds as soon as one PaintView call returns while saving.
    while (document_->IsSaving() && paints < 3) {
        QPainter painter(&target);
        view->PaintView(painter, target.rect());
        ++paints;
    }
    EXPECT_GE(paints, 1);

    // The refusals are checked only if the save is still running, because a fast machine may
    // finish before this point.
    if (document_->IsSaving()) {
        document_->OnFileClose();
        document_->SubtractDarkFrameFile(path);  // ignored while saving
        // Lets a queued close be handled before the documents are counted, so a close that slipped
        // through would be seen.
        QApplication::processEvents();
        EXPECT_EQ(Documents().size(), 1u);
        EXPECT_EQ(Recorder().MessageTexts(),
                  std::vector<std::string>{"Cannot close window while the image is being saved."});
    }

    ASSERT_TRUE(ProcessEventsUntil([&] { return !document_->IsSaving(); }));
    EXPECT_EQ(Recorder().StatusTexts().back(), (std::pair<int, std::string>{PaneMessage, "Ready"}));
    EXPECT_NE(view->viewport()->cursor().shape(), Qt::WaitCursor);
    // 2000 x 1500 pixels at 2 bytes each is 6,000,000 raw bytes; noise compresses poorly, so a
    // complete file is well above 1,000,000 bytes.
    EXPECT_GT(std::filesystem::file_size(path), 1000000u);
    document_->OnFileClose();
    // With the save over, the same close is now accepted and the document list empties.
    EXPECT_TRUE(ProcessEventsUntil([&] { return Documents().empty(); }));
}

// The parent folder does not exist, so the writer fails on the worker, and exactly one message
// must reach the user.
TEST_F(DocumentSaveTest, WriterFailuresOnTheWorkerAreShownOnce) {
    const std::string path = dir_.File("missing/a.png");
    dialogs_.answers.push_back(QString::fromStdString(path));
    document_->OnFileSaveAs();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !document_->IsSaving(); }));
    EXPECT_EQ(Recorder().MessageTexts(),
              std::vector<std::string>{"Error writing file " + path + "."});
}

// A full disk must neither damage the file being replaced nor leave a partial or temporary file in
// the folder.
TEST_F(DocumentSaveTest, AFullDiskKeepsTheEarlierFileAndLeavesNothingBeside) {
    const std::filesystem::path folder = dir_.Path() / "small";
    SmallFileSystem small(folder, "16k");
    // Mounting may be refused without privileges; the test is skipped rather than failed then.
    if (!small.Mounted()) GTEST_SKIP() << "a small file system needs the right to mount";
    std::mt19937 random(5);
    // 128 x 128 x 2 bytes = 32,768 bytes of noise, more than the 16k file system can hold, and
    // 8000 bytes of it are already used by earlier.img.
    document_->Plane = MakePlane(128, 128, [&](int, int) { return random() & 0xFFFF; });
    const std::string earlier = (folder / "earlier.img").string();
    std::ofstream(earlier) << std::string(8000, 'e');

    // Replacing a file, and the "Grab Window" taking a new name.
    const std::string fresh = (folder / "fresh.png").string();
    // Save As over earlier.img leaves the document unnamed, so the OnFileSave that follows asks
    // again and takes fresh.png.
    dialogs_.answers.push_back(QString::fromStdString(earlier));
    document_->OnFileSaveAs();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !document_->IsSaving(); }));
    dialogs_.answers.push_back(QString::fromStdString(fresh));
    document_->OnFileSave();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !document_->IsSaving(); }));

    EXPECT_EQ(Recorder().MessageTexts(),
              (std::vector<std::string>{"Error writing file " + earlier + ".",
                                        "Error writing file " + fresh + "."}));
    std::ifstream in(earlier);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(8000, 'e'));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Only the earlier file remains: the failed replacement and the failed new file both left
    // nothing beside it.
    EXPECT_EQ(names, std::vector<std::string>{"earlier.img"});
    EXPECT_EQ(document_->GetTitle(), "Grab Window");
}
