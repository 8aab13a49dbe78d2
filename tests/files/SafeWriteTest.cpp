// SPDX-License-Identifier: GPL-3.0-or-later
// Files written through a temporary name: the final name only ever holds a whole file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/TempDir.h"
#include "files/SafeWrite.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes. A path that cannot be opened gives an empty string, because
// no bytes reach the string stream.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns true only if every byte was written and fclose succeeded. fclose still runs after a
// short write, so the handle is always released. Buffered data is flushed at fclose, so a full
// disk may show up only there.
bool WriteText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return (std::fclose(f) == 0) && wrote;
}

// Names in the folder other than the ones given.
int OtherFiles(const fs::path& folder, const std::string& keep) {
    // Counts every entry except `keep`, including hidden names and folders, so any leftover
    // temporary file makes the count non-zero.
    int n = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != keep) ++n;
    return n;
}

// The temporary name is a dot, the stem, ".tmp-", the token, then the extensions, in the same
// folder. For example "/data/M31.fit.gz" with token "U" becomes "/data/.M31.tmp-U.fit.gz". A bare
// name stays bare, and a name that is already hidden gains a second dot.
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

// A name at the file system's limit of 255 bytes still has a temporary name within it, one that
// keeps the type and never cuts a character in two.
TEST(SafeWrite, TemporaryNamesOfTheLongestNamesFitAndKeepTheType) {
    // 120 bytes in all. Any cut inside this run could split a character.
    std::string accented;  // 60 two-byte characters
    for (int i = 0; i < 60; ++i) accented += "\xC3\xA9";
    struct Case {
        std::string name;
        std::string type;
    } cases[] = {
        {std::string(248, 'a') + ".fit.gz", ".fit.gz"},
        {std::string(251, 'a') + ".FTS", ".FTS"},
        {"a." + std::string(253, 'b'), ""},
        {std::string(246, 'a') + ".x.y.fits", ".fits"},
        {std::string(127, 'a') + "." + accented + ".png", ".png"},
    };
    // Each name is at most 255 bytes, and the first four are exactly 255. Adding the dot and
    // ".tmp-UUUUUU" takes 12 more bytes, so the stem must be shortened. The fifth name is 127 + 1
    // + 120 + 4 = 252 bytes, which forces the cut into the two-byte run. The third case expects no
    // type to be kept, and the fourth keeps only ".fits".
    for (const Case& c : cases) {
        const std::string temporary = TemporaryNameFor("/d/" + c.name, "UUUUUU");
        SCOPED_TRACE(temporary);
        // The prefix shows the temporary file stays in "/d/" and is hidden.
        ASSERT_EQ(temporary.substr(0, 4), "/d/.");
        const std::string name = temporary.substr(3);
        EXPECT_LE(name.size(), 255u);
        EXPECT_TRUE(name.ends_with(".tmp-UUUUUU" + c.type));
        EXPECT_TRUE(IsTemporaryName(name));
        // The cut is at a character boundary: the byte before the mark is no lead byte.
        const unsigned char last = static_cast<unsigned char>(name[name.find(".tmp-") - 1]);
        EXPECT_FALSE(last >= 0xC0);
    }
}

// The accepted pattern is a leading dot, ".tmp-", exactly six letters or digits, then an optional
// extension. Five or seven characters, a hyphen among them, or a missing leading dot are all
// rejected.
TEST(SafeWrite, OnlyOurTemporaryNamesAreRecognised) {
    const struct {
        const char* name;
        bool ours;
    } cases[] = {
        {".M31.tmp-a1B2c3.fit.gz", true}, {".raw.tmp-ZZZZZZ", true},
        {".x.tmp-000000.png", true},      {"M31.tmp-a1B2c3.fit", false},
        {".M31.tmp-a1B2c.fit", false},    {".M31.tmp-a1B2c3d.fit", false},
        {".M31.tmp-a1-2c3.fit", false},   {".notes.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsTemporaryName(c.name), c.ours) << c.name;
}

// What saves killed midway left behind goes with the next save into the folder; nothing else
// does, not even a temporary file of a save that may still be running.
TEST(SafeWrite, TheNextSaveRemovesOurOwnEarlierLeftoversOnly) {
    TempDir dir;
    // An hour in the past marks a leftover as older than this run.
    const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    auto make = [&](const std::string& name, bool old) {
        ASSERT_TRUE(WriteText(dir.File(name), "left"));
        if (old) fs::last_write_time(dir.File(name), hourAgo);
    };
    make(".frame.tmp-Ab12Cd.fit", true);
    make(".M31.tmp-ZZZZZZ.fit.gz", true);
    make(".x.tmp-abcdef", true);
    make(".notes.tmp-abc.txt", true);      // not our pattern
    make("frame.tmp-Ab12Cd.fit", true);    // not hidden
    make(".fresh.tmp-Qw12Er.fit", false);  // newer than this run: maybe a save still running
    // A folder and a symlink whose names match the pattern must survive, because only regular
    // files are removed.
    fs::create_directory(dir.Path() / ".dir.tmp-Ab12Cd.fit");
    fs::create_symlink(dir.File("frame.tmp-Ab12Cd.fit"), dir.File(".link.tmp-Ab12Cd.fit"));

    ASSERT_TRUE(WriteThroughTemporary(dir.File("new.fit"),
                                      [](const std::string& t) { return WriteText(t, "new"); }));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only the three old, hidden, pattern-matching regular files are gone.
    EXPECT_EQ(names, (std::vector<std::string>{".dir.tmp-Ab12Cd.fit", ".fresh.tmp-Qw12Er.fit",
                                               ".link.tmp-Ab12Cd.fit", ".notes.tmp-abc.txt",
                                               "frame.tmp-Ab12Cd.fit", "new.fit"}));
}

TEST(SafeWrite, ANewFileAppearsWholeWithPlainPermissionsAndNothingBeside) {
    TempDir dir;
    const std::string path = dir.File("M31[2].fit");
    std::string seen;
    ASSERT_TRUE(WriteThroughTemporary(path, [&](const std::string& temporary) {
        seen = temporary;
        // The callback runs before the final name exists, so this checks that the file appears
        // only after writing ends.
        EXPECT_FALSE(fs::exists(path));  // the final name appears only when complete
        return WriteText(temporary, "new");
    }));
    EXPECT_EQ(fs::path(seen).parent_path(), dir.Path());
    EXPECT_EQ(ReadAll(path), "new");
    EXPECT_EQ(OtherFiles(dir.Path(), "M31[2].fit"), 0);
    // umask can only be read by setting it, so it is set to 0 and then restored at once. With a
    // mask of 022, the expected mode is 0644.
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
    // 0640 differs from any usual umask default, so keeping it shows the old mode was copied
    // rather than recreated.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(
        WriteThroughTemporary(path, [](const std::string& t) { return WriteText(t, "new"); }));
    EXPECT_EQ(ReadAll(path), "new");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // The callback writes part of the data and then reports failure. The old contents must stay,
    // and the temporary file must be removed.
    EXPECT_FALSE(WriteThroughTemporary(path, [](const std::string& t) {
        WriteText(t, "half");
        return false;
    }));
    EXPECT_EQ(ReadAll(path), "new");
    EXPECT_EQ(OtherFiles(dir.Path(), "seq_0001.fits"), 0);
    // A folder that does not exist: nothing to create the temporary file in.
    EXPECT_FALSE(WriteThroughTemporary(dir.File("missing/x.fits"), [](const std::string&) {
        // The callback must not run when the temporary file cannot be created.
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
    // The temporary file is made beside the link's target, not beside the link, so the rename
    // replaces the target and leaves the link in place.
    EXPECT_EQ(fs::path(seen).parent_path(), dir.Path() / "store");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadAll(target), "new");
    EXPECT_EQ(OtherFiles(dir.Path() / "store", "frame.fits"), 0);

    // A rename over a device would replace the device itself.
    seen.clear();
    SafeWriteFailure failure = SafeWriteFailure::None;
    // Writing to /dev/full fails with ENOSPC. The callback gets the device path itself, and the
    // failure is reported as Write.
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
    // The device is still a character device, so it was not renamed over.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(SafeWrite, AFullFileSystemLeavesTheEarlierFileAndNoTemporary) {
    TempDir dir;
    const fs::path mountPoint = dir.Path() / "small";
    fs::create_directory(mountPoint);
    // The 64 KiB tmpfs holds the 20000-byte file but not the 200000-byte one, so the new write
    // fails with no space.
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "a small file system needs the right to mount (run as root)";
    const std::string path = (mountPoint / "frame.fits").string();
    ASSERT_TRUE(WriteText(path, std::string(20000, 'o')));
    EXPECT_FALSE(WriteThroughTemporary(
        path, [](const std::string& t) { return WriteText(t, std::string(200000, 'n')); }));
    EXPECT_EQ(ReadAll(path), std::string(20000, 'o'));
    EXPECT_EQ(OtherFiles(mountPoint, "frame.fits"), 0);
    // Unmounting at the end returns the folder to TempDir as an ordinary directory.
    umount(mountPoint.c_str());
}

TEST(SafeWrite, AProcessKilledMidWriteLeavesTheOldFileOrTheNewOneNeverAPart) {
    TempDir dir;
    const std::string path = dir.File("frame.fits");
    // Each version is 1 MiB, so a file caught midway would have a size or contents matching
    // neither.
    const std::string oldText(1 << 20, 'o'), newText(1 << 20, 'n');
    ASSERT_TRUE(WriteText(path, oldText));
    // Kill the writer at different points: while writing, and after it has finished.
    for (int delayMs : {0, 5, 20, 60, 400}) {
        // The child writes to this pipe once the temporary file is open, so each delay counts from
        // the start of writing.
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
                // There are 256 blocks with a 100 µs sleep after each, which adds at least 25.6
                // ms. The shorter delays therefore land mid-write, and 400 ms most likely lands
                // after the rename.
                for (size_t i = 0; i < newText.size(); i += 4096) {  // slowly, block by block
                    std::fwrite(newText.data() + i, 1, 4096, f);
                    std::fflush(f);
                    usleep(100);
                }
                return std::fclose(f) == 0;
            });
            // _exit skips stack unwinding and exit handlers, so the child never runs TempDir's
            // destructor or gtest's teardown.
            _exit(ok ? 0 : 1);
        }
        close(ready[1]);
        char c;
        // If the child could not open the file, it exits without writing, read returns 0, and the
        // assertion fails instead of hanging.
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        usleep(delayMs * 1000);
        // SIGKILL cannot be caught, so the child runs no cleanup code at all.
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        const std::string now = ReadAll(path);
        // Whatever the timing, the final name must hold one whole version.
        EXPECT_TRUE(now == oldText || now == newText)
            << "killed after " << delayMs << " ms: " << now.size() << " bytes";
    }
}

}  // namespace
