// SPDX-License-Identifier: GPL-3.0-or-later
// The build-time tools: hex2records.py turns a HEX file into a table and refuses anything
// it cannot load faithfully; mkfirmware.py reproduces the committed HEX files from their
// 8051 sources.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "tests/common/TempDir.h"

namespace {

struct ToolRun {
    int exitCode;
    // Both streams go to one log, so reasons printed to stderr can be matched.
    std::string output;  // standard output and error
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The shell redirects the tool's output into tool.log in the temporary directory. A run that does
// not exit normally reports -1.
ToolRun RunTool(const TempDir& dir, const std::string& args) {
    const std::string log = dir.File("tool.log");
    const std::string command =
        std::string("'") + VYR_TEST_PYTHON + "' " + args + " > '" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(log)};
}

// Writes the HEX text to in.hex and asks for a table named Image in out.cpp.
ToolRun Convert(const TempDir& dir, const std::string& hex) {
    std::ofstream(dir.File("in.hex")) << hex;
    return RunTool(dir, std::string("'") + VYR_TEST_HEX2RECORDS + "' --symbol Image --output '" +
                            dir.File("out.cpp") + "' '" + dir.File("in.hex") + "'");
}

TEST(Hex2Records, KeepsTheFileOrderAndClosesWithTheEndRecord) {
    TempDir dir;
    // The record at 0x1234 comes before the one at 0x0000, and a blank line sits between them, so
    // the output must keep file order rather than sort by address.
    const ToolRun run = Convert(dir,
                                ":02123400ABCD40\n"
                                ":01000000FF00\n"
                                "\n"
                                ":00000001FF\n");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string cpp = ReadFile(dir.File("out.cpp"));
    const std::string zeros14 =
        "0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, "
        "0x00, 0x00, 0x00, 0x00";
    // Each record prints as length, reserved, address, type, 16 data bytes padded with zeros, and
    // reserved.
    const auto first = cpp.find("{2, 0, 0x1234, 0, {0xAB, 0xCD, " + zeros14 + "}, 0},");
    const auto second = cpp.find("{1, 0, 0x0000, 0, {0xFF, 0x00, " + zeros14 + "}, 0},");
    const auto end = cpp.find("{0, 0, 0x0000, 1, {0x00, 0x00, " + zeros14 + "}, 0},");
    ASSERT_NE(first, std::string::npos) << cpp;
    ASSERT_NE(second, std::string::npos) << cpp;
    ASSERT_NE(end, std::string::npos) << cpp;
    EXPECT_LT(first, second);
    EXPECT_LT(second, end);
    EXPECT_NE(cpp.find("const FIRMWARE_RECORD Image[] = {"), std::string::npos) << cpp;
}

struct BadHex {
    const char* name;
    const char* hex;
    const char* reason;  // part of the tool's message
};

// Each reason is a fragment of the tool's message, matched anywhere in the combined output.
const BadHex kBadHex[] = {
    {"BadChecksum", ":02123400ABCD41\n:00000001FF\n", "line 1: checksum 41, expected 40"},
    {"ExtendedAddressType", ":020000040001F9\n:00000001FF\n", "record type 04 is not supported"},
    {"StartAddressType", ":040000030000008079\n:00000001FF\n", "record type 03 is not supported"},
    {"MoreThan16DataBytes", ":11000000000102030405060708090A0B0C0D0E0F1067\n:00000001FF\n",
     "17 data bytes"},
    {"LengthFieldDisagrees", ":03123400ABCD3F\n:00000001FF\n", "does not match"},
    {"NotARecord", "02123400ABCD40\n:00000001FF\n", "line 1: not an Intel HEX record"},
    {"PastTheAddressSpace", ":02FFFF00ABCD88\n:00000001FF\n", "past address 0xFFFF"},
    {"NoEndRecord", ":02123400ABCD40\n", "no end-of-file record"},
    {"DataAfterEndRecord", ":00000001FF\n:02123400ABCD40\n", "after the end-of-file record"},
};

void PrintTo(const BadHex& c, std::ostream* os) {
    *os << c.name;
}

class Hex2RecordsRefuses : public ::testing::TestWithParam<BadHex> {};

TEST_P(Hex2RecordsRefuses, WithTheReasonAndNoTable) {
    TempDir dir;
    const ToolRun run = Convert(dir, GetParam().hex);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.output.find(GetParam().reason), std::string::npos) << run.output;
    // A refused file must leave no out.cpp behind.
    std::ifstream out(dir.File("out.cpp"));
    EXPECT_FALSE(out.good());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Hex2RecordsRefuses, ::testing::ValuesIn(kBadHex),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MkFirmware, CommittedImagesMatchTheirSources) {
    TempDir dir;
    // --check runs mkfirmware.py against the committed HEX files; a nonzero exit fails the test,
    // and the log goes into the failure message.
    const ToolRun run = RunTool(dir, std::string("'") + VYR_TEST_MKFIRMWARE + "' --check");
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

}  // namespace
