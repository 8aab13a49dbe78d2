// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/OperatorHooks.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {

// Handlers are installed on the user-interface thread but the debug output is also written
// from worker threads, so every access goes through one lock; the call runs outside it.
std::mutex hookLock;
// Each handler is an empty function until one is installed.
MessageHandler messageHandler;
StatusTextHandler statusTextHandler;
DebugOutputHandler debugOutputHandler;

template <typename Handler>
Handler Swap(Handler& slot, Handler handler) {
    std::lock_guard<std::mutex> guard(hookLock);
    std::swap(slot, handler);
    return handler;
}

template <typename Handler>
Handler Current(const Handler& slot) {
    std::lock_guard<std::mutex> guard(hookLock);
    return slot;
}

}  // namespace

void ShowMessage(const std::string& text, MessageIcon icon) {
    if (auto handler = Current(messageHandler)) {
        handler(text, icon);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", icon == MessageIcon::Warning ? "warning" : "info",
                 text.c_str());
}

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // A first call with a null buffer measures the length; it uses a copy of the argument list
    // because formatting consumes the list.
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    // A length of zero or less, which includes an encoding error, gives an empty string.
    if (length > 0) {
        text.resize(static_cast<size_t>(length));
        // The extra byte lets vsnprintf write its terminating null into the string's own
        // terminator slot.
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}

void SetStatusText(int pane, const std::string& text) {
    if (auto handler = Current(statusTextHandler)) handler(pane, text);
}

void DebugOutput(const std::string& line) {
    if (auto handler = Current(debugOutputHandler)) {
        handler(line);
        return;
    }
    // The environment variable is read once, on the first call that finds no handler installed.
    static const bool toStderr = std::getenv("LUMENTA_DEBUG") != nullptr;
    if (toStderr) std::fputs(line.c_str(), stderr);
}

MessageHandler SetMessageHandler(MessageHandler handler) {
    return Swap(messageHandler, std::move(handler));
}

StatusTextHandler SetStatusTextHandler(StatusTextHandler handler) {
    return Swap(statusTextHandler, std::move(handler));
}

DebugOutputHandler SetDebugOutputHandler(DebugOutputHandler handler) {
    return Swap(debugOutputHandler, std::move(handler));
}
