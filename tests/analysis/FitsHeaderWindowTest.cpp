// SPDX-License-Identifier: GPL-3.0-or-later
// The FITS Header window inside the started program: the cards of the active image as read
// from its file or as a save would write them, the filter typed into its box, and the status
// line and statistics an opened file brings.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <cmath>

#include "analysis/FitsHeaderWindow.h"
#include "analysis/ImageStatisticsDialog.h"
#include "base/SettingsStore.h"
#include "common/ShellFixture.h"

namespace {

using C = CMainFrame::Command;

class FitsHeaderWindowTest : public ShellTest {
  protected:
    CFitsHeaderWindow* Header() const { return Frame()->findChild<CFitsHeaderWindow*>(); }

    // File > Open with Ctrl+O, the dialog answered with path.
    void OpenWithShortcut(const std::string& path) {
        dialogs_.answers.push_back(QString::fromStdString(path));
        const size_t before = Documents().size();
        // Shortcuts reach the active window only.
        Frame()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Frame()));
        QTest::keyClick(Frame(), Qt::Key_O, Qt::ControlModifier);
        ASSERT_TRUE(ProcessEventsUntil([&] { return Documents().size() == before + 1; }));
    }

    // The keyword of each card shown.
    QStringList ShownKeywords() const {
        QStringList keywords;
        for (const QString& card : Header()->ShownCards()) keywords << card.left(8).trimmed();
        return keywords;
    }
};

TEST_F(FitsHeaderWindowTest, ListsTheActiveImagesCardsThroughItsFilterAndFollowsIt) {
    auto plane = MakePlane(16, 12, [](int x, int y) { return 500 + x * 7 + y; });
    plane->ExposureTime = 2.5;
    plane->CameraModel = "VX-4021";
    plane->CcdTemperature = -9.5;
    plane->SetPointTemperature = -10;
    plane->ObservationTime = 1700000000;  // 2023-11-14T22:13:20
    OpenWithShortcut(WriteFits("m31.fits", *plane));

    Frame()->Action(C::FitsHeader)->trigger();
    Frame()->UpdateMenus();
    ASSERT_NE(Header(), nullptr);
    EXPECT_TRUE(Header()->IsOpen());
    EXPECT_TRUE(Frame()->Action(C::FitsHeader)->isChecked());
    const QStringList all = Header()->ShownCards();
    ASSERT_FALSE(all.isEmpty());
    EXPECT_TRUE(all.front().startsWith("SIMPLE  ="));
    EXPECT_TRUE(all.filter("INSTRUME= 'VX-4021 '").size() == 1) << all.join('\n').toStdString();

    QTest::keyClicks(Header()->FilterBox(), "temp");
    EXPECT_EQ(ShownKeywords(), (QStringList{"CCD-TEMP", "BASETEMP", "SET-TEMP"}));

    // The file's values came back into the image: the statistics show its date and exposure.
    Frame()->Action(C::Statistics)->trigger();
    auto* statistics = Frame()->findChild<CImageStatisticsDialog*>();
    ASSERT_NE(statistics, nullptr);
    statistics->OnCommand(CImageStatisticsDialog::kCommandToggleFirst + 8);
    EXPECT_EQ(statistics->LineTexts(),
              (std::vector<QString>{"Filename: m31.fits", "Date: 2023-11-14T22:13:20",
                                    "Exposure Time: 2.500"}));

    // The grab window has no file: the cards a save would write, with the cooler off.
    Frame()->ActivateDocument(Documents().front());
    EXPECT_EQ(ShownKeywords(), (QStringList{"CCD-TEMP", "BASETEMP"}));
    Header()->FilterBox()->clear();
    EXPECT_TRUE(
        Header()->ShownCards().contains("ROWORDER= 'TOP-DOWN'           / order of the "
                                        "rows in the image array"))
        << Header()->ShownCards().join('\n').toStdString();

    Frame()->Action(C::FitsHeader)->trigger();
    Frame()->UpdateMenus();
    EXPECT_FALSE(Header()->IsOpen());
    EXPECT_FALSE(Frame()->Action(C::FitsHeader)->isChecked());
    EXPECT_NE(ReadSettingString("FitsHeader", "Pos_XW", ""), "");
}

TEST_F(FitsHeaderWindowTest, AFloatingPointFileSaysOnTheStatusBarThatItWasConverted) {
    const std::string path = dir_.File("unit.fits");
    {
        int status = 0;
        fitsfile* fptr = nullptr;
        long axes[2] = {4, 1};
        float values[4] = {0.0f, 0.5f, 1.0f, std::nanf("")};
        ffinit(&fptr, path.c_str(), &status);
        ffcrim(fptr, FLOAT_IMG, 2, axes, &status);
        ffppr(fptr, TFLOAT, 1, 4, values, &status);
        ffclos(fptr, &status);
        ASSERT_EQ(status, 0);
    }
    OpenWithShortcut(path);
    const std::string said = "BITPIX -32 pixels scaled from 0..1 to 0..65535, 1 undefined as 0.";
    // Said after the picture was built, so its "Ready." does not hide it.
    EXPECT_TRUE(ProcessEventsUntil([&] {
        const auto texts = Recorder().StatusTexts();
        return !texts.empty() && texts.back() == std::pair<int, std::string>{PaneMessage, said};
    }));
    EXPECT_EQ(Documents().back()->Plane->GetPixel(2, 0), 65535);
    EXPECT_TRUE(Recorder().MessageTexts().empty());
}

}  // namespace
