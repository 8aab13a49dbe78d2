// SPDX-License-Identifier: GPL-3.0-or-later
// The real program: started with a FITS file on its command line under the offscreen
// platform, it opens the file and ends cleanly when told to close.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/PlaneFixtures.h"
#include "common/TempDir.h"
#include "files/FitsFile.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(ProgramTest, OpensTheFileOnItsCommandLineAndClosesCleanly) {
    TempDir dir;
    auto plane = MakePlane(64, 48, [](int x, int y) { return 1000 + x * y; });
    const std::string image = dir.File("m42.fit");
    ASSERT_EQ(WriteFitsFile(image, *plane), 0);
    // The program keeps its settings under the configuration folder; give it one of its own.
    const std::string config = dir.File("config");
    const std::string settings = config + "/Korvath/Lumenta.conf";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        execl(LUMENTA_PROGRAM, LUMENTA_PROGRAM, image.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }

    // The opened file enters the recent-file list, which is stored at once.
    bool opened = false;
    for (int i = 0; i < 200 && !opened; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        opened = ReadFile(settings).find(image) != std::string::npos;
    }
    EXPECT_TRUE(opened);

    // Told to close, it closes its window (storing the position) and ends with 0.
    kill(child, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (waitpid(child, &status, WNOHANG) == child) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (i == 199) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the program did not end";
        }
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string stored = ReadFile(settings);
    EXPECT_NE(stored.find("[Main]"), std::string::npos);
    EXPECT_NE(stored.find("Pos_XW="), std::string::npos);
}
