// SPDX-License-Identifier: GPL-3.0-or-later
// The Analysis Settings dialog: what it shows, which entries it refuses and with which text,
// and what "Set Default", "Apply" and "Cancel" leave behind.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "base/SettingsStore.h"
#include "common/OperatorRecorder.h"
#include "common/ScopedSettings.h"
#include "document/AnalysisDialog.h"
#include "image/ImagePlane.h"

namespace {

// The refusal text for low plus high cutoff not below 1.0, with the line break the dialog shows.
const char kSumMessage[] =
    "The sum of Dimmest Data Threshold and\nBrightest Data Threshold must be less than 1.0.";

// The settings store is declared first, so the recorder is destroyed before the store is put back.
class AnalysisDialogTest : public ::testing::Test {
  protected:
    ScopedSettings settings_;
    OperatorRecorder recorder_;
};

// The texts typed into the five fields, in the order the test fills them, and the single message
// expected.
struct Refusal {
    const char* low;
    const char* high;
    const char* power;
    const char* pixels;
    const char* offset;
    const char* message;
};

}  // namespace

TEST_F(AnalysisDialogTest, ShowsTheStoredValuesOrItsOwnDefaults) {
    CAnalysisDialog fresh;
    EXPECT_EQ(fresh.LowCutoffField()->text(), "0.05");
    EXPECT_EQ(fresh.HighCutoffField()->text(), "0.001");
    EXPECT_EQ(fresh.PowerField()->text(), "0.7");
    EXPECT_TRUE(fresh.DiscardBox()->isChecked());
    EXPECT_EQ(fresh.DiscardPixelsField()->text(), "10");
    EXPECT_EQ(fresh.SubtractOffsetField()->text(), "200");
    EXPECT_TRUE(fresh.SetDefaultButton()->isDefault());
    // A new plane uses its own default power until one is stored.
    EXPECT_DOUBLE_EQ(CImagePlane().DisplayPower, 0.07);

    // A stored "0.250000" is shown trimmed as "0.25".
    WriteSettingString("Analysis", "LCutoff", "0.250000");
    WriteSettingInt("Analysis", "DataDiscard", 0);
    CAnalysisDialog stored;
    EXPECT_EQ(stored.LowCutoffField()->text(), "0.25");
    EXPECT_FALSE(stored.DiscardBox()->isChecked());
}

TEST_F(AnalysisDialogTest, RefusesEntriesAndStaysOpen) {
    const Refusal cases[] = {
        {"0.5", "0.6", "1", "10", "200", kSumMessage},
        {"0.5", "0.5", "1", "10", "200", kSumMessage},
        {"0.1", "0.1", "11", "10", "200", "Enter a number between 0 and 10."},
        {"1", "0.1", "1", "10", "200", "Enter a number between 0 and 0.99."},
        {"abc", "0.1", "1", "10", "200", "Enter a number."},
        {"0.1", "0.1", "nan", "10", "200", "Enter a number."},
        {"0.1", "-0.01", "1", "10", "200", "Enter a number between 0 and 0.99."},
        {"0.1", "0.1", "1", "65536", "200", "Enter an integer between 0 and 65535."},
        {"0.1", "0.1", "1", "10", "2.5", "Enter an integer."},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.message);
        CAnalysisDialog dialog;
        dialog.show();
        dialog.LowCutoffField()->setText(c.low);
        dialog.HighCutoffField()->setText(c.high);
        dialog.PowerField()->setText(c.power);
        dialog.DiscardPixelsField()->setText(c.pixels);
        dialog.SubtractOffsetField()->setText(c.offset);
        // Both buttons are tried on the same entries; clearing before each click makes the check
        // that exactly one message came from that click.
        for (QPushButton* button : {dialog.SetDefaultButton(), dialog.ApplyButton()}) {
            recorder_.Clear();
            button->click();
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(recorder_.MessageTexts(), std::vector<std::string>{c.message});
        }
        // A refused entry leaves the settings store untouched, which the "none" default reveals.
        EXPECT_EQ(ReadSettingString("Analysis", "LCutoff", "none"), "none");
    }
}

TEST_F(AnalysisDialogTest, SetDefaultStoresAllSixAndClosesAsCancel) {
    CAnalysisDialog dialog;
    dialog.show();
    dialog.LowCutoffField()->setText("0.05");
    // The spaces around 0.002 are accepted and dropped; stored cutoffs and power are written with
    // six decimals.
    dialog.HighCutoffField()->setText(" 0.002 ");
    dialog.PowerField()->setText("10");
    dialog.DiscardBox()->setChecked(false);
    dialog.DiscardPixelsField()->setText("0");
    dialog.SubtractOffsetField()->setText("65535");
    dialog.SetDefaultButton()->click();

    EXPECT_FALSE(dialog.isVisible());
    // Set Default stores the values and then closes with the same Rejected result as Cancel.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(recorder_.MessageTexts().empty());
    EXPECT_EQ(ReadSettingString("Analysis", "LCutoff", ""), "0.050000");
    EXPECT_EQ(ReadSettingString("Analysis", "UCutoff", ""), "0.002000");
    EXPECT_EQ(ReadSettingString("Analysis", "DisplayPower", ""), "10.000000");
    EXPECT_EQ(ReadSettingInt("Analysis", "DataDiscard", -1), 0);
    EXPECT_EQ(ReadSettingInt("Analysis", "DiscardPixels", -1), 0);
    EXPECT_EQ(ReadSettingInt("Analysis", "SubtractOffset", -1), 65535);
    // Now a new plane uses the stored power as well.
    EXPECT_DOUBLE_EQ(CImagePlane().DisplayPower, 10);
}

TEST_F(AnalysisDialogTest, ApplyHandsOverTheValuesAndCancelDoesNothing) {
    CAnalysisDialog dialog;
    dialog.show();
    dialog.LowCutoffField()->setText("0.2");
    dialog.HighCutoffField()->setText("0.3");
    dialog.PowerField()->setText("1.5");
    // Cutoffs of 0.2 and 0.3 sum to 0.5, below 1.0, so Apply accepts; the values stay readable on
    // the dialog but nothing is stored.
    dialog.ApplyButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(dialog.LowCutoff(), 0.2);
    EXPECT_DOUBLE_EQ(dialog.HighCutoff(), 0.3);
    EXPECT_DOUBLE_EQ(dialog.DisplayPower(), 1.5);
    EXPECT_EQ(ReadSettingString("Analysis", "LCutoff", "none"), "none");

    CAnalysisDialog cancelled;
    cancelled.show();
    cancelled.LowCutoffField()->setText("0.9");
    // Cancel closes without validating the fields, storing or showing a message.
    cancelled.CancelButton()->click();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_EQ(ReadSettingString("Analysis", "LCutoff", "none"), "none");
    EXPECT_TRUE(recorder_.MessageTexts().empty());
}
