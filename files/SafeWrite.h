// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a file so that a crash, a full disk or a power cut never leaves a truncated file under
// its final name and never destroys the file it was to replace: the content is written in full
// to a temporary name in the same folder, flushed to disk, and then renamed over the final name.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// The temporary name used for finalPath: a hidden file beside it that keeps the final name's
// extensions (so "M31.fit.gz" is still written in the gzip form), made unique by `unique` (six
// letters or digits). A name too long for the file system with the additions is shortened,
// keeping its type ("fit.gz").
std::string TemporaryNameFor(const std::string& finalPath, const std::string& unique);

// Whether a file name is one of those temporary names.
bool IsTemporaryName(const std::string& name);

// Opens path for writing: a new or regular file is created or truncated, a device or pipe is
// written in place (a pipe without a reader fails rather than waits), a dangling link is
// refused (ENOENT) rather than followed. Null with errno set on failure.
std::FILE* OpenOutputFile(const std::string& path);

// Which step of WriteThroughTemporary failed.
enum class SafeWriteFailure {
    None,
    Create,  // the temporary file could not be made; write was not called
    Write,   // write returned false
    Store,   // flushing the written file or renaming it over the final name failed
};

// Creates the temporary file, calls write(temporaryPath) to fill it, then flushes it and renames
// it over finalPath. When write returns false, or flushing or renaming fails, the temporary file
// is removed and false returned (with the step in *failure); the final file is then untouched.
// write shows its own messages; this shows none. A new file gets the permissions a plain create
// would give it; a replaced file keeps its own, even when write recreated the temporary file.
// A symbolic link is followed: its target is replaced, not the link. A final name that holds
// something other than a regular file (a device, a pipe, a folder) cannot be replaced by a
// rename without destroying it, so write then gets the final name itself. A read-only target
// (no write permission bit, even for root) and a dangling link are refused as a Create failure
// and left as they are. The first save into a folder in a run of the program removes the
// temporary files of ours there from before the run (saves killed midway).
bool WriteThroughTemporary(const std::string& finalPath,
                           const std::function<bool(const std::string& temporaryPath)>& write,
                           SafeWriteFailure* failure = nullptr);
