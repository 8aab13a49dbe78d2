// SPDX-License-Identifier: GPL-3.0-or-later
#include "libvyr/CallLog.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "libvyr/libvyr.h"

namespace vyrsim {
namespace {

// A unique_ptr does not call its deleter on null, so fclose only ever gets a file that opened.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Guards gLogFile and gConfigNote and keeps lines from different threads from interleaving.
std::mutex gLogMutex;
std::unique_ptr<std::FILE, FileCloser> gLogFile;
// Atomic, so LogWanted and LogNote can test for a disabled log without taking the mutex.
std::atomic<int> gLogMask{0};
// Each thread keeps its own reason, so a Fail() on one thread never shows on another thread's
// line.
thread_local const char* tReason = nullptr;
std::string gConfigNote;

// The caller must hold gLogMutex and have a file open. The thread is shown as the low 24 bits of
// its id's hash, which is six hex digits.
void WriteStampLocked() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // The milliseconds come from the same time_point as the seconds, so the stamp is consistent.
    int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    unsigned long thread = std::hash<std::thread::id>{}(std::this_thread::get_id()) & 0xFFFFFF;
    std::fprintf(gLogFile.get(), "%s.%03d [%06lx] ", stamp, ms, thread);
}

void WriteNoteLocked(const char* text) {
    WriteStampLocked();
    std::fprintf(gLogFile.get(), "%s\n", text);
    std::fflush(gLogFile.get());
}

void WriteLineLocked(int result, const char* text) {
    WriteStampLocked();
    std::fprintf(gLogFile.get(), "%s = %d", text, result);
    // The reason is appended only to failing results and only when this thread set one since its
    // last logged call.
    if (result != 0 && tReason) std::fprintf(gLogFile.get(), " (%s)", tReason);
    std::fputc('\n', gLogFile.get());
    std::fflush(gLogFile.get());
}

}  // namespace

bool LogWanted(int kind, int result) {
    int mask = gLogMask.load(std::memory_order_relaxed);
    // A call is logged when its kind's bit is set, or when it failed and the error bit is set.
    // With a mask of only VYR_LOG_ERRORS, a successful query is skipped and a failing one is
    // written.
    return (mask & kind) || (result != 0 && (mask & VYR_LOG_ERRORS));
}

void LogCall(int kind, int result, const char* format, ...) {
    if (LogWanted(kind, result)) {
        // vsnprintf truncates text longer than 511 characters.
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        std::lock_guard lock(gLogMutex);
        if (gLogFile) WriteLineLocked(result, text);
    }
    // Cleared whether or not the line was written, so a reason never carries over to a later call
    // on this thread.
    tReason = nullptr;
}

void LogNote(const char* text) {
    // When the log is off the note is dropped without locking.
    if (gLogMask.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard lock(gLogMutex);
    if (gLogFile) WriteNoteLocked(text);
}

void SetConfigNote(const std::string& text) {
    std::lock_guard lock(gLogMutex);
    // The note is kept even while no file is open, so that SetLogOutput writes it at the start of
    // the next file.
    gConfigNote = text;
    if (gLogFile && !text.empty()) WriteNoteLocked(text.c_str());
}

int Fail(int code, const char* reason) {
    tReason = reason;
    return code;
}

int SetLogOutput(const char* path, int levelMask) {
    std::lock_guard lock(gLogMutex);
    if (!path || !*path) {
        if (levelMask != 0) return Fail(VYR_ERROR_ARGUMENT, "a log level needs a file");
        // A closing line goes into the old file before it is closed.
        if (gLogFile) WriteLineLocked(0, "VYRSetLogOutput(NULL, 0)");
        gLogMask = 0;
        gLogFile.reset();
        return 0;
    }
    if (levelMask < 0 || levelMask > VYR_LOG_ALL)
        return Fail(VYR_ERROR_ARGUMENT, "level mask out of 0..7");
    if (levelMask == 0) {
        if (gLogFile) WriteLineLocked(0, "VYRSetLogOutput(path, 0)");
        gLogMask = 0;
        gLogFile.reset();
        return 0;
    }
    // The new file is opened before the old one is dropped, so a failed open leaves the current
    // log running. Mode "w" truncates an existing file.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "w"));
    if (!file) return Fail(VYR_ERROR_FILE, "cannot open the log file");
    if (gLogFile) WriteLineLocked(0, "VYRSetLogOutput: log continues in another file");
    // Move assignment closes the previous file through FileCloser.
    gLogFile = std::move(file);
    gLogMask = levelMask;
    char text[512];
    std::snprintf(text, sizeof text, "VYRSetLogOutput(\"%s\", %d)", path, levelMask);
    WriteLineLocked(0, text);
    // Each new file starts with the configuration note in force.
    if (!gConfigNote.empty()) WriteNoteLocked(gConfigNote.c_str());
    return 0;
}

}  // namespace vyrsim
