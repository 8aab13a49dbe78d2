// SPDX-License-Identifier: GPL-3.0-or-later
// A tiny tmpfs mounted on a folder for as long as the object lives, so that writing more than
// its size there fails with ENOSPC. Mounting needs the right to do so; tests skip without it.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>

class SmallFileSystem {
  public:
    SmallFileSystem(const std::filesystem::path& folder, const std::string& size)
        : folder_(folder) {
        std::filesystem::create_directories(folder_);
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return mounted_; }

  private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};
