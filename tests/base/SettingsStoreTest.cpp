// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/SettingsStore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "common/TempDir.h"

#ifdef LUMENTA_HAVE_QT_SETTINGS
#include "shell/QtSettingsBackend.h"
#endif

namespace {

// Runs the same settings tests on each store in kBackends: the memory store always, and the Qt one
// on an INI file when LUMENTA_HAVE_QT_SETTINGS is defined. A parameter's make builds a store.
// SetUp installs it as the store that the free ReadSetting and WriteSetting functions use, and
// TearDown installs the previous store again. The Qt-only tests further down use QtSettingsBackend
// directly on files in a TempDir.
struct BackendKind {
    const char* name;
    // Makes a store kept under the given folder (the memory store ignores it).
    std::function<std::unique_ptr<SettingsBackend>(const TempDir&)> make;
};

// Lets gtest print a parameter by its name instead of its bytes.
void PrintTo(const BackendKind& kind, std::ostream* out) {
    *out << kind.name;
}

std::string IniPath(const TempDir& dir) {
    return dir.File("Lumenta.ini");
}

const BackendKind kBackends[] = {
    {"Memory", [](const TempDir&) { return std::make_unique<MemorySettingsBackend>(); }},
#ifdef LUMENTA_HAVE_QT_SETTINGS
    {"QSettings",
     [](const TempDir& dir) { return std::make_unique<QtSettingsBackend>(IniPath(dir)); }},
#endif
};

// Each test gets a fresh store and gives the previous one back afterwards.
class SettingsStoreTest : public ::testing::TestWithParam<BackendKind> {
  protected:
    // The store is built on this test's own TempDir, so a file-backed store starts empty.
    void SetUp() override { previous_ = InstallSettingsBackend(GetParam().make(dir_)); }
    void TearDown() override { InstallSettingsBackend(std::move(previous_)); }

    TempDir dir_;
    std::unique_ptr<SettingsBackend> previous_;
};

TEST_P(SettingsStoreTest, MissingKeysGiveTheDefaults) {
    EXPECT_EQ(ReadSettingInt("Grab", "Temperature", -7), -7);
    EXPECT_EQ(ReadSettingString("Sequence", "Folder", "none"), "none");
    // The default is given as text and read the same way as a stored value, so "abc" gives 0.
    EXPECT_DOUBLE_EQ(ReadSettingDouble("Analysis", "LCutoff", "0.05"), 0.05);
    EXPECT_DOUBLE_EQ(ReadSettingDouble("Analysis", "LCutoff", "abc"), 0.0);
}

TEST_P(SettingsStoreTest, IntegersRoundTripPerSectionAndKey) {
    // Both ends of the 32-bit int range must come back unchanged.
    for (int value : {0, 1, -1, 2147483647, -2147483647 - 1}) {
        WriteSettingInt("Main", "Pos_X", value);
        EXPECT_EQ(ReadSettingInt("Main", "Pos_X", 12345), value);
    }
    WriteSettingInt("Histogram", "Pos_X", 5);
    // The write under Histogram leaves Main's last value, INT_MIN, untouched.
    EXPECT_EQ(ReadSettingInt("Main", "Pos_X", 0), -2147483647 - 1);
    EXPECT_EQ(ReadSettingInt("Histogram", "Pos_X", 0), 5);
    EXPECT_EQ(ReadSettingInt("Histogram", "Pos_Y", 9), 9);
}

TEST_P(SettingsStoreTest, TextsRoundTripUnchanged) {
    // Texts that an INI file may treat specially must come back byte for byte: backslashes,
    // commas, a leading @, surrounding spaces, quotes, =, ;, # and non-ASCII bytes.
    const std::string texts[] = {"",
                                 "plain",
                                 "C:\\Images\\M31\\",
                                 "a, b, c",
                                 "@at the start",
                                 "  spaces around  ",
                                 "quote \" and = sign",
                                 "semicolon; hash #",
                                 "Grad \xC2\xB0"
                                 "C"};
    for (const std::string& text : texts) {
        WriteSettingString("Sequence", "Folder", text);
        EXPECT_EQ(ReadSettingString("Sequence", "Folder", "default"), text);
    }
}

TEST_P(SettingsStoreTest, RealNumbersAreStoredWithSixDecimals) {
    struct Case {
        double value;
        const char* stored;
    };
    // Six decimals are kept, so 0.0000004 is stored as 0.000000 while 1e7 + 0.5 keeps its half.
    const Case cases[] = {{-10, "-10.000000"},
                          {25, "25.000000"},
                          {0.05, "0.050000"},
                          {0.0000004, "0.000000"},
                          {1e7 + 0.5, "10000000.500000"}};
    for (const Case& c : cases) {
        WriteSettingDouble("Analysis", "DisplayPower", c.value);
        // Read back as text to see the exact stored form.
        EXPECT_EQ(ReadSettingString("Analysis", "DisplayPower", ""), c.stored) << c.value;
    }
}

TEST_P(SettingsStoreTest, RealNumbersReadTheLeadingNumberOfTheText) {
    struct Case {
        const char* stored;
        double read;
    };
    // Only the leading number counts: "12abc" gives 12, "3,5" stops at the comma and gives 3, and
    // text with no number gives 0, not the default.
    const Case cases[] = {{"12abc", 12},     {"abc", 0},     {"", 0},   {"-10.000000", -10},
                          {" 0.001", 0.001}, {"1e-3", 1e-3}, {"3,5", 3}};
    for (const Case& c : cases) {
        WriteSettingString("Analysis", "UCutoff", c.stored);
        EXPECT_DOUBLE_EQ(ReadSettingDouble("Analysis", "UCutoff", "0.5"), c.read) << c.stored;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, SettingsStoreTest, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef LUMENTA_HAVE_QT_SETTINGS

// Returns the whole file as one string, so the tests can search it for lines.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(QtSettingsBackendTest, WritesThroughToTheIniFileInSections) {
    TempDir dir;
    {
        QtSettingsBackend store(IniPath(dir));
        store.WriteInt("Main", "Pos_XW", 800);
        store.WriteString("Analysis", "LCutoff", "0.050000");
        // Read back from another store on the same file while the first is still open.
        QtSettingsBackend other(IniPath(dir));
        EXPECT_EQ(other.ReadInt("Main", "Pos_XW"), 800);
        EXPECT_EQ(other.ReadString("Analysis", "LCutoff"), "0.050000");
    }
    // Read after both stores have gone out of scope.
    std::string file = ReadFile(IniPath(dir));
    // Values are grouped under [Section] headers as key=value lines.
    EXPECT_NE(file.find("[Main]"), std::string::npos) << file;
    EXPECT_NE(file.find("Pos_XW=800"), std::string::npos) << file;
    EXPECT_NE(file.find("[Analysis]"), std::string::npos) << file;
}

TEST(QtSettingsBackendTest, ReadsHandEditedValues) {
    TempDir dir;
    {
        std::ofstream ini(IniPath(dir));
        // Written directly, the way a hand-edited file would look.
        ini << "[Grab]\nTemperature=12abc\nTemperatureReadInterval=abc\nBig=99999999999\n"
               "[Sequence]\nName=a, b\n";
    }
    QtSettingsBackend store(IniPath(dir));
    // ReadInt also takes only the leading number: "12abc" gives 12 and "abc" gives 0.
    EXPECT_EQ(store.ReadInt("Grab", "Temperature"), 12);
    EXPECT_EQ(store.ReadInt("Grab", "TemperatureReadInterval"), 0);
    // A value beyond the int range is capped at INT_MAX.
    EXPECT_EQ(store.ReadInt("Grab", "Big"), 2147483647);
    // Only an absent key gives no value at all.
    EXPECT_EQ(store.ReadInt("Grab", "Missing"), std::nullopt);
    EXPECT_EQ(store.ReadString("Sequence", "Name"), "a, b");
}

#endif

}  // namespace
