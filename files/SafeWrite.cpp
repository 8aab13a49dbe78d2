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

mode_t CreationMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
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

bool WriteThroughTemporary(const std::string& finalPath,
                           const std::function<bool(const std::string& temporaryPath)>& write) {
    std::string temporary = TemporaryNameFor(finalPath, "XXXXXX");
    std::string folder, name;
    SplitPath(temporary, folder, name);
    const size_t dot = name.find('.', 1 + name.find(".tmp-"));
    const int suffixLength = dot == std::string::npos ? 0 : static_cast<int>(name.size() - dot);
    std::vector<char> pattern(temporary.begin(), temporary.end());
    pattern.push_back('\0');
    const int fd = ::mkstemps(pattern.data(), suffixLength);
    if (fd < 0) return false;
    temporary = pattern.data();

    struct stat existing {};
    const mode_t mode =
        ::stat(finalPath.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : CreationMode();
    const bool prepared = ::fchmod(fd, mode) == 0;
    ::close(fd);

    const bool ok = prepared && write(temporary) && SyncPath(temporary, O_RDONLY) &&
                    ::rename(temporary.c_str(), finalPath.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk only with the folder.
    SyncPath(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
    return true;
}
