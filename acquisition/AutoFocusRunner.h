// SPDX-License-Identifier: GPL-3.0-or-later
// Runs one autofocus at a time on a thread of its own, so that the caller's thread (the user
// interface) goes on while the focuser moves and frames are taken. Progress and the result are
// reported on the run's thread; the owner passes them on to its own thread.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "focus/AutoFocus.h"

class IAutoFocusReport : public IAutoFocusObserver {
  public:
    // The run ended (succeeded, failed or aborted); the last call of a run.
    virtual void Finished(const AutoFocusResult& result) = 0;
};

class AutoFocusRunner {
  public:
    AutoFocusRunner() = default;
    // Aborts a running run and waits for it: the focuser is back at its start.
    ~AutoFocusRunner();
    AutoFocusRunner(const AutoFocusRunner&) = delete;
    AutoFocusRunner& operator=(const AutoFocusRunner&) = delete;

    // Starts a run over devices; false while one runs. devices take the runner's abort flag
    // (AbortFlag) when they wait for frames.
    bool Start(std::unique_ptr<IAutoFocusDevices> devices, const AutoFocusSettings& settings,
               IAutoFocusReport& report);
    // Asks a running run to end; it returns the focuser to its start and reports Finished.
    void Abort() { abort_ = true; }
    // Between Start and the end of Finished.
    bool Running() const { return running_.load(); }
    // Blocks until the run has ended (tests, shutdown).
    void Wait();
    const std::atomic<bool>& AbortFlag() const { return abort_; }

  private:
    std::atomic<bool> abort_{false};
    std::atomic<bool> running_{false};
    std::thread thread_;
};
