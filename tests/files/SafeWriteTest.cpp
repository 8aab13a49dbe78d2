// Files written through a temporary name: the final name only ever holds a whole file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/TempDir.h"
#include "files/SafeWrite.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool WriteText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return (std::fclose(f) == 0) && wrote;
}

// Names in the folder other than the ones given.
int OtherFiles(const fs::path& folder, const std::string& keep) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != keep) ++n;
    return n;
}

TEST(SafeWrite, TemporaryNamesStayBesideAndKeepTheExtensions) {
    struct Case {
        const char* final;
        const char* temporary;
    } cases[] = {
        {"/data/M31.fit.gz", "/data/.M31.tmp-U.fit.gz"},
        {"/data/M31[2].fit", "/data/.M31[2].tmp-U.fit"},
        {"-dark.fits", ".-dark.tmp-U.fits"},
        {"raw", ".raw.tmp-U"},
        {"/d/.hidden", "/d/..hidden.tmp-U"},
    };
    for (const Case& c : cases) EXPECT_EQ(TemporaryNameFor(c.final, "U"), c.temporary);
}

TEST(SafeWrite, ANewFileAppearsWholeWithPlainPermissionsAndNothingBeside) {
    TempDir dir;
    const std::string path = dir.File("M31[2].fit");
    std::string seen;
    ASSERT_TRUE(WriteThroughTemporary(path, [&](const std::string& temporary) {
        seen = temporary;
        EXPECT_FALSE(fs::exists(path));  // the final name appears only when complete
        return WriteText(temporary, "new");
    }));
    EXPECT_EQ(fs::path(seen).parent_path(), dir.Path());
    EXPECT_EQ(ReadAll(path), "new");
    EXPECT_EQ(OtherFiles(dir.Path(), "M31[2].fit"), 0);
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(SafeWrite, AReplacedFileKeepsItsPermissionsAndAFailureKeepsTheOldFile) {
    TempDir dir;
    const std::string path = dir.File("seq_0001.fits");
    ASSERT_TRUE(WriteText(path, "old"));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(WriteThroughTemporary(path, [](const std::string& t) { return WriteText(t, "new"); }));
    EXPECT_EQ(ReadAll(path), "new");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    EXPECT_FALSE(WriteThroughTemporary(path, [](const std::string& t) {
        WriteText(t, "half");
        return false;
    }));
    EXPECT_EQ(ReadAll(path), "new");
    EXPECT_EQ(OtherFiles(dir.Path(), "seq_0001.fits"), 0);
    // A folder that does not exist: nothing to create the temporary file in.
    EXPECT_FALSE(WriteThroughTemporary(dir.File("missing/x.fits"), [](const std::string&) {
        ADD_FAILURE() << "write called without a temporary file";
        return true;
    }));
}

TEST(SafeWrite, ALinkKeepsPointingAtItsNewTargetAndADeviceIsWrittenInPlace) {
    TempDir dir;
    fs::create_directory(dir.Path() / "store");
    const std::string target = (dir.Path() / "store" / "frame.fits").string();
    const std::string link = dir.File("latest.fits");
    ASSERT_TRUE(WriteText(target, "old"));
    fs::create_symlink(target, link);
    std::string seen;
    ASSERT_TRUE(WriteThroughTemporary(link, [&](const std::string& t) {
        seen = t;
        return WriteText(t, "new");
    }));
    EXPECT_EQ(fs::path(seen).parent_path(), dir.Path() / "store");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadAll(target), "new");
    EXPECT_EQ(OtherFiles(dir.Path() / "store", "frame.fits"), 0);

    // A rename over a device would replace the device itself.
    seen.clear();
    SafeWriteFailure failure = SafeWriteFailure::None;
    EXPECT_FALSE(WriteThroughTemporary(
        "/dev/full",
        [&](const std::string& t) {
            seen = t;
            return WriteText(t, "x");
        },
        &failure));
    EXPECT_EQ(seen, "/dev/full");
    EXPECT_EQ(failure, SafeWriteFailure::Write);
    struct stat st {};
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(SafeWrite, AFullFileSystemLeavesTheEarlierFileAndNoTemporary) {
    TempDir dir;
    const fs::path mountPoint = dir.Path() / "small";
    fs::create_directory(mountPoint);
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "a small file system needs the right to mount (run as root)";
    const std::string path = (mountPoint / "frame.fits").string();
    ASSERT_TRUE(WriteText(path, std::string(20000, 'o')));
    EXPECT_FALSE(WriteThroughTemporary(
        path, [](const std::string& t) { return WriteText(t, std::string(200000, 'n')); }));
    EXPECT_EQ(ReadAll(path), std::string(20000, 'o'));
    EXPECT_EQ(OtherFiles(mountPoint, "frame.fits"), 0);
    umount(mountPoint.c_str());
}

TEST(SafeWrite, AProcessKilledMidWriteLeavesTheOldFileOrTheNewOneNeverAPart) {
    TempDir dir;
    const std::string path = dir.File("frame.fits");
    const std::string oldText(1 << 20, 'o'), newText(1 << 20, 'n');
    ASSERT_TRUE(WriteText(path, oldText));
    // Kill the writer at different points: while writing, and after it has finished.
    for (int delayMs : {0, 5, 20, 60, 400}) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            const bool ok = WriteThroughTemporary(path, [&](const std::string& t) {
                FILE* f = std::fopen(t.c_str(), "wb");
                if (!f) return false;
                (void)!write(ready[1], "x", 1);
                for (size_t i = 0; i < newText.size(); i += 4096) {  // slowly, block by block
                    std::fwrite(newText.data() + i, 1, 4096, f);
                    std::fflush(f);
                    usleep(100);
                }
                return std::fclose(f) == 0;
            });
            _exit(ok ? 0 : 1);
        }
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        usleep(delayMs * 1000);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        const std::string now = ReadAll(path);
        EXPECT_TRUE(now == oldText || now == newText) << "killed after " << delayMs
                                                      << " ms: " << now.size() << " bytes";
    }
}

}  // namespace
