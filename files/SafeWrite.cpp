// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/SafeWrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

namespace {

// Folder part and name part of a path ("" folder means the current one).
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        folder.clear();
        name = path;
    } else {
        folder = path.substr(0, slash + 1);
        name = path.substr(slash + 1);
    }
}

bool SyncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;  // some folders cannot be synced
    ::close(fd);
    return ok;
}

// The kernel shows the mask without changing it; setting and restoring it would open a moment
// in which other threads create files without it.
mode_t CreationMode() {
    mode_t mask = 0;
    bool known = false;
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value = 0;
        while (!known && std::fgets(line, sizeof line, status))
            known = std::sscanf(line, "Umask: %o", &value) == 1;
        std::fclose(status);
        mask = static_cast<mode_t>(value);
    }
    if (!known) {
        mask = ::umask(0);
        ::umask(mask);
    }
    return 0666 & ~mask;
}

}  // namespace

namespace {

constexpr char kTemporaryMark[] = ".tmp-";
constexpr std::size_t kMarkLength = sizeof kTemporaryMark - 1;
constexpr std::size_t kUniqueLength = 6;  // mkstemps' XXXXXX
// A shortened name keeps its type only when the type is this short (".fits.gz").
constexpr std::size_t kLongestKeptType = 8;

// The name's type as the writers read it: its last extension, with the one before when the last
// is ".gz"; empty when that is longer than any type.
std::string TypeTail(const std::string& name) {
    const size_t last = name.rfind('.');
    if (last == std::string::npos || last == 0) return {};
    std::string tail = name.substr(last);
    std::string lower = tail;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == ".gz" && last > 1) {
        const size_t before = name.rfind('.', last - 1);
        if (before != std::string::npos && before > 0 && last - before + 3 <= kLongestKeptType)
            tail = name.substr(before);
    }
    return tail.size() <= kLongestKeptType ? tail : std::string();
}

// The temporary name is prefix + unique + suffix.
struct TemporaryParts {
    std::string prefix;
    std::string suffix;
};

TemporaryParts TemporaryPartsFor(const std::string& finalPath) {
    std::string folder, name;
    SplitPath(finalPath, folder, name);
    const size_t dot = name.find('.', 1);
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    std::string extensions = dot == std::string::npos ? "" : name.substr(dot);
    const size_t added = 1 + kMarkLength + kUniqueLength;
    if (added + stem.size() + extensions.size() > NAME_MAX) {
        // A name near the file system's limit: a shorter stem, and of the extensions only the
        // type, so that any name that can be saved has a temporary name.
        extensions = TypeTail(name);
        size_t room = NAME_MAX - added - extensions.size();
        // Never cut inside a character of more than one byte.
        while (room > 0 && room < name.size() &&
               (static_cast<unsigned char>(name[room]) & 0xC0) == 0x80)
            --room;
        stem = name.substr(0, room);
    }
    return {folder + "." + stem + kTemporaryMark, extensions};
}

}  // namespace

std::string TemporaryNameFor(const std::string& finalPath, const std::string& unique) {
    const TemporaryParts parts = TemporaryPartsFor(finalPath);
    return parts.prefix + unique + parts.suffix;
}

bool IsTemporaryName(const std::string& name) {
    if (name.empty() || name[0] != '.') return false;
    for (size_t at = name.find(kTemporaryMark, 1); at != std::string::npos;
         at = name.find(kTemporaryMark, at + 1)) {
        const size_t unique = at + kMarkLength;
        const size_t end = unique + kUniqueLength;
        if (end > name.size()) return false;
        bool letters = true;
        for (size_t i = unique; i < end; ++i)
            letters = letters && std::isalnum(static_cast<unsigned char>(name[i]));
        if (letters && (end == name.size() || name[end] == '.')) return true;
    }
    return false;
}

std::FILE* OpenOutputFile(const std::string& path) {
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) != 0) return std::fopen(path.c_str(), "wb");
    if (S_ISLNK(existing.st_mode) && ::stat(path.c_str(), &existing) != 0) {
        errno = ENOENT;  // a dangling link: following it would create a file elsewhere
        return nullptr;
    }
    if (S_ISREG(existing.st_mode)) return std::fopen(path.c_str(), "wb");
    // A pipe without a reader would block the save for ever; it fails instead (ENXIO).
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) ::close(fd);
    return file;
}

namespace {

// What a save meets under the final name.
struct Target {
    enum Kind { New, Regular, Other, Dangling } kind = New;
    std::string name;  // the file to replace: a link's target, so that the link stays
    bool readOnly = false;
};

Target TargetOf(const std::string& finalPath) {
    Target target;
    target.name = finalPath;
    struct stat link {};
    if (::lstat(finalPath.c_str(), &link) != 0) return target;
    if (S_ISLNK(link.st_mode)) {
        char* resolved = ::realpath(finalPath.c_str(), nullptr);
        if (!resolved) {
            target.kind = Target::Dangling;
            return target;
        }
        target.name = resolved;
        std::free(resolved);
    }
    struct stat existing {};
    if (::stat(target.name.c_str(), &existing) != 0) {
        target.kind = Target::Dangling;
        return target;
    }
    target.kind = S_ISREG(existing.st_mode) ? Target::Regular : Target::Other;
    // Write bits alone for root, who may write anything.
    target.readOnly = (existing.st_mode & 0222) == 0 || ::access(target.name.c_str(), W_OK) != 0;
    if (S_ISDIR(existing.st_mode)) target.readOnly = false;  // the writer meets the folder
    return target;
}

bool Fail(SafeWriteFailure* failure, SafeWriteFailure step) {
    if (failure) *failure = step;
    return false;
}

timespec Now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// A temporary file older than this run of the program can belong to no save still running here.
const timespec kProgramStart = Now();

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Removes what earlier, interrupted saves left in the folder: our own temporary names only,
// regular files of ours from before this run. Each folder once a run, since later leftovers
// could only come from another program.
void RemoveLeftovers(const std::string& folder) {
    static std::mutex lock;
    static std::set<std::string> swept;
    const std::string path = folder.empty() ? "." : folder;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return;
    const std::string canonical = resolved;
    std::free(resolved);
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!swept.insert(canonical).second) return;
    }
    DIR* dir = ::opendir(canonical.c_str());
    if (!dir) return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsTemporaryName(name)) continue;
        struct stat info {};
        if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
            !Before(info.st_mtim, kProgramStart))
            continue;
        ::unlinkat(dirFd, name.c_str(), 0);
    }
    ::closedir(dir);
}

// A pipe whose reader goes away midway must fail the write, not end the program: the signal
// is held back in this thread and any that came is taken before it is let through again.
bool WriteInPlace(const std::string& path,
                  const std::function<bool(const std::string& temporaryPath)>& write) {
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const bool written = write(path);
    const timespec none{};
    while (sigtimedwait(&pipeSignal, nullptr, &none) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

}  // namespace

bool WriteThroughTemporary(const std::string& finalPath,
                           const std::function<bool(const std::string& temporaryPath)>& write,
                           SafeWriteFailure* failure) {
    if (failure) *failure = SafeWriteFailure::None;
    const Target target = TargetOf(finalPath);
    // Replacing a read-only file, or following a link to nowhere, is not ours to do.
    if (target.readOnly || target.kind == Target::Dangling)
        return Fail(failure, SafeWriteFailure::Create);
    // A rename over a device or a pipe would destroy it; it is written in place.
    if (target.kind == Target::Other)
        return WriteInPlace(finalPath, write) || Fail(failure, SafeWriteFailure::Write);

    const TemporaryParts parts = TemporaryPartsFor(target.name);
    std::string temporary = parts.prefix + std::string(kUniqueLength, 'X') + parts.suffix;
    std::string folder, name;
    SplitPath(temporary, folder, name);
    RemoveLeftovers(folder);
    std::vector<char> pattern(temporary.begin(), temporary.end());
    pattern.push_back('\0');
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(parts.suffix.size()));
    if (fd < 0) return Fail(failure, SafeWriteFailure::Create);
    temporary = pattern.data();

    struct stat existing {};
    const mode_t mode =
        ::stat(target.name.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : CreationMode();
    const bool prepared = ::fchmod(fd, mode) == 0;
    ::close(fd);
    if (!prepared) {
        ::unlink(temporary.c_str());
        return Fail(failure, SafeWriteFailure::Create);
    }
    if (!write(temporary)) {
        ::unlink(temporary.c_str());
        return Fail(failure, SafeWriteFailure::Write);
    }
    // A writer may have removed and recreated the file (the FITS library refuses to create
    // over an existing one), which gives it a plain create's permissions again.
    const bool stored = ::chmod(temporary.c_str(), mode) == 0 && SyncPath(temporary, O_RDONLY) &&
                        ::rename(temporary.c_str(), target.name.c_str()) == 0;
    if (!stored) {
        ::unlink(temporary.c_str());
        return Fail(failure, SafeWriteFailure::Store);
    }
    // The rename itself reaches the disk only with the folder.
    SyncPath(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
    return true;
}
