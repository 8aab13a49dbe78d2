// SPDX-License-Identifier: GPL-3.0-or-later
// One thread kept for the whole program that takes half of a frame's work (its analysis, its
// picture), so that a frame does not start and end a thread of its own.
#pragma once

#include <functional>

// Runs first on the second thread and second on the calling thread, and returns when both are
// done; then runs last on the calling thread while the second thread is still reserved, so that
// last may read what first left in that thread's own storage. While another caller has the
// second thread, all three run on the calling thread, one after the other.
void RunOnTwoThreads(const std::function<void()>& first, const std::function<void()>& second,
                     const std::function<void()>& last = {});
