#include "files/SafeWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

std::string TemporaryNameFor(const std::string& finalPath, const std::string& unique) {
    std::string folder, name;
    SplitPath(finalPath, folder, name);
    const size_t dot = name.find('.', 1);
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extensions = dot == std::string::npos ? "" : name.substr(dot);
    return folder + "." + stem + ".tmp-" + unique + extensions;
}

namespace {

// The name whose file is to be replaced: the target of a symbolic link, so that the link stays.
// Empty when no rename can replace it safely (a dangling link, or something other than a
// regular file).
std::string ReplaceableName(const std::string& finalPath) {
    struct stat link {};
    if (::lstat(finalPath.c_str(), &link) != 0) return finalPath;  // a new file
    std::string target = finalPath;
    if (S_ISLNK(link.st_mode)) {
        char* resolved = ::realpath(finalPath.c_str(), nullptr);
        if (!resolved) return {};
        target = resolved;
        std::free(resolved);
    }
    struct stat existing {};
    if (::stat(target.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return {};
    return target;
}

bool Fail(SafeWriteFailure* failure, SafeWriteFailure step) {
    if (failure) *failure = step;
    return false;
}

}  // namespace

bool WriteThroughTemporary(const std::string& finalPath,
                           const std::function<bool(const std::string& temporaryPath)>& write,
                           SafeWriteFailure* failure) {
    if (failure) *failure = SafeWriteFailure::None;
    const std::string target = ReplaceableName(finalPath);
    if (target.empty()) return write(finalPath) || Fail(failure, SafeWriteFailure::Write);

    std::string temporary = TemporaryNameFor(target, "XXXXXX");
    std::string folder, name;
    SplitPath(temporary, folder, name);
    const size_t dot = name.find('.', 1 + name.find(".tmp-"));
    const int suffixLength = dot == std::string::npos ? 0 : static_cast<int>(name.size() - dot);
    std::vector<char> pattern(temporary.begin(), temporary.end());
    pattern.push_back('\0');
    const int fd = ::mkstemps(pattern.data(), suffixLength);
    if (fd < 0) return Fail(failure, SafeWriteFailure::Create);
    temporary = pattern.data();

    struct stat existing {};
    const mode_t mode =
        ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : CreationMode();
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
                        ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!stored) {
        ::unlink(temporary.c_str());
        return Fail(failure, SafeWriteFailure::Store);
    }
    // The rename itself reaches the disk only with the folder.
    SyncPath(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
    return true;
}
