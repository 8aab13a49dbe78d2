// SPDX-License-Identifier: GPL-3.0-or-later
// Limits on the process's address space, for tests that make an allocation fail in a child.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

// Allows the process a little more address space than it uses now.
inline void LimitAddressSpaceToCurrentPlus(size_t bytes) {
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * 4096 + bytes;
    setrlimit(RLIMIT_AS, &limit);
}

// Whether a limit of `headroom` bytes beyond what the process uses keeps it from allocating
// `attempt` bytes, tried in a child with the sizes the test itself uses. User-mode emulators
// accept the limit but keep mapping guest memory past it (while their own allocations may fail
// when the headroom is tiny), so only the test's own sizes tell.
inline bool AddressSpaceLimitIsEnforced(size_t headroom, size_t attempt) {
    const pid_t child = fork();
    if (child == 0) {
        LimitAddressSpaceToCurrentPlus(headroom);
        std::_Exit(std::malloc(attempt) ? 1 : 0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
