// SPDX-License-Identifier: GPL-3.0-or-later
// Records what core code tells the operator, for the scope of one test.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/OperatorHooks.h"

// Equality compares both text and icon, so tests can compare whole recorded lists.
struct RecordedMessage {
    std::string text;
    MessageIcon icon;
    bool operator==(const RecordedMessage&) const = default;
};

class OperatorRecorder {
  public:
    // Each handler is swapped for one that only records, and the returned previous handler is
    // kept; recorded calls are not passed on to it.
    OperatorRecorder() {
        previousMessage_ = SetMessageHandler([this](const std::string& text, MessageIcon icon) {
            // The lock guards every list because core code may call the handlers from other
            // threads.
            std::lock_guard<std::mutex> guard(lock_);
            messages_.push_back({text, icon});
        });
        previousStatus_ = SetStatusTextHandler([this](int pane, const std::string& text) {
            std::lock_guard<std::mutex> guard(lock_);
            statusTexts_.emplace_back(pane, text);
        });
        previousDebug_ = SetDebugOutputHandler([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(lock_);
            debugLines_.push_back(line);
        });
    }
    // Puts back each handler saved by the constructor, so recording ends with this object.
    ~OperatorRecorder() {
        SetMessageHandler(std::move(previousMessage_));
        SetStatusTextHandler(std::move(previousStatus_));
        SetDebugOutputHandler(std::move(previousDebug_));
    }
    // Copying is deleted because the installed lambdas capture this object's address.
    OperatorRecorder(const OperatorRecorder&) = delete;
    OperatorRecorder& operator=(const OperatorRecorder&) = delete;

    // Each accessor returns a copy taken under the lock, so callers can read it while recording
    // goes on.
    std::vector<RecordedMessage> Messages() const {
        std::lock_guard<std::mutex> guard(lock_);
        return messages_;
    }
    // Just the texts of the messages, in order.
    std::vector<std::string> MessageTexts() const {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<std::string> texts;
        for (const auto& m : messages_) texts.push_back(m.text);
        return texts;
    }
    std::vector<std::pair<int, std::string>> StatusTexts() const {
        std::lock_guard<std::mutex> guard(lock_);
        return statusTexts_;
    }
    std::vector<std::string> DebugLines() const {
        std::lock_guard<std::mutex> guard(lock_);
        return debugLines_;
    }
    // Empties the lists but leaves the recording handlers installed.
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        messages_.clear();
        statusTexts_.clear();
        debugLines_.clear();
    }

  private:
    mutable std::mutex lock_;
    std::vector<RecordedMessage> messages_;
    std::vector<std::pair<int, std::string>> statusTexts_;
    std::vector<std::string> debugLines_;
    MessageHandler previousMessage_;
    StatusTextHandler previousStatus_;
    DebugOutputHandler previousDebug_;
};
