// SPDX-License-Identifier: GPL-3.0-or-later
// Tracked pool: every block carries its tag, size and type, sits between guard bytes, is
// filled with garbage when handed out and poisoned and quarantined when freed, so that leaks,
// double frees, wrong tags, overruns and writes after free are found.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "driver/host/HostControl.h"

namespace {

// Each block is laid out as kGuard guard bytes, then the Size user bytes, then kGuard more guard
// bytes, and the driver gets the address just past the first guard; a 10-byte request therefore
// takes 74 bytes from malloc.
constexpr SIZE_T kGuard = 32;
// Every guard byte must still hold this value when the block is freed or verified; any other value
// is reported as an overrun.
constexpr UCHAR kGuardByte = 0xFD;
// Fresh user bytes hold this value, so code that reads memory it never wrote sees a fixed non-zero
// pattern instead of zeros.
constexpr UCHAR kFreshByte = 0xCD;
// Freed user bytes are set to this value; a quarantined block whose bytes differ from it was
// written after being freed.
constexpr UCHAR kPoisonByte = 0xDD;
// At most this many freed blocks stay quarantined; after each free the oldest ones beyond this
// count go back to the C heap.
constexpr size_t kQuarantine = 4096;

// Raw is the malloc'd start including the leading guard, while the maps are keyed by the user
// address Raw + kGuard; Serial records the order of allocation.
struct Block {
    ULONG Tag;
    SIZE_T Size;
    POOL_TYPE Type;
    UCHAR* Raw;
    unsigned long long Serial;
};

struct Pool {
    // Blocks still live or quarantined at process exit go back to the C heap; what the driver
    // leaked has been reported through the live list before.
    ~Pool() {
        // Both maps own their Raw memory, because a quarantined block is not returned to malloc
        // until TrimQuarantine releases it.
        for (auto* blocks : {&Live, &Freed})
            for (auto& entry : *blocks) std::free(entry.second.Raw);
    }

    // Every entry point below takes this lock before touching any other member.
    std::mutex Lock;
    // Blocks handed out and not yet freed, keyed by the user address, so lookups are by address
    // order.
    std::map<ULONG_PTR, Block> Live;
    // Freed blocks still holding their memory, so a second free of the same address is recognised
    // and later writes into them show up in the poison.
    std::map<ULONG_PTR, Block> Freed;
    // Keys in the order they were freed, oldest first, so trimming releases the blocks freed
    // longest ago.
    std::deque<ULONG_PTR> FreedOrder;
    // One entry per allocation call, including calls that then fail, in call order until
    // PoolResetLog clears it.
    std::vector<host::PoolAllocation> Log;
    std::vector<std::string> Problems;
    // Zero disables injection; n makes the nth following allocation return null. With 2, the first
    // call lowers it to 1 and allocates, the second lowers it to 0 and fails; it then stays 0, so
    // only one call fails.
    ULONG FailAt = 0;
    // Set when the injected failure has fired; PoolFailAllocation clears it again.
    bool FailureHit = false;
    // Pre-incremented on each allocation, so the first block gets serial 1.
    unsigned long long Serial = 0;
};

// A function-local static is built on first use and destroyed at process exit, where its
// destructor releases the remaining memory.
Pool& ThePool() {
    static Pool pool;
    return pool;
}

// One loop checks both guards: byte i before the user area and byte i after it.
bool GuardsIntact(const Block& block) {
    for (SIZE_T i = 0; i < kGuard; ++i) {
        if (block.Raw[i] != kGuardByte || block.Raw[kGuard + block.Size + i] != kGuardByte)
            return false;
    }
    return true;
}

// A zero-size block has no user bytes and so always counts as intact.
bool PoisonIntact(const Block& block) {
    const UCHAR* user = block.Raw + kGuard;
    for (SIZE_T i = 0; i < block.Size; ++i) {
        if (user[i] != kPoisonByte) return false;
    }
    return true;
}

// Text longer than the 96-byte buffer is cut short by snprintf rather than overflowing it.
std::string Describe(const Block& block) {
    char text[96];
    std::snprintf(text, sizeof text, "block of %zu bytes tagged \"%s\"", block.Size,
                  host::TagText(block.Tag).c_str());
    return text;
}

// Releases the oldest quarantined blocks, checking that nobody wrote into them.
void TrimQuarantine(Pool& pool, size_t keep) {
    while (pool.FreedOrder.size() > keep) {
        auto it = pool.Freed.find(pool.FreedOrder.front());
        pool.FreedOrder.pop_front();
        if (it == pool.Freed.end()) continue;
        // The poison is checked just before release, because after std::free the block can no
        // longer be inspected.
        if (!PoisonIntact(it->second))
            pool.Problems.push_back("write after free into " + Describe(it->second));
        std::free(it->second.Raw);
        pool.Freed.erase(it);
    }
}

// Shared by both free routines; checkTag false skips the tag comparison. Problems are recorded
// rather than raised: a null, unknown or repeated free returns with no change, while a wrong tag
// or an overrun is reported and the block is still freed.
void FreeBlock(PVOID address, bool checkTag, ULONG tag) {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.Lock);
    if (address == nullptr) {
        pool.Problems.push_back("free of a null pointer");
        return;
    }
    auto key = reinterpret_cast<ULONG_PTR>(address);
    auto it = pool.Live.find(key);
    if (it == pool.Live.end()) {
        // A double free is only recognised while the block is still quarantined; once trimmed, a
        // second free reports memory that is not a pool block.
        auto freed = pool.Freed.find(key);
        pool.Problems.push_back(freed != pool.Freed.end()
                                    ? "double free of " + Describe(freed->second)
                                    : std::string("free of memory that is not a pool block"));
        return;
    }
    // Copied because erasing the map entry invalidates the iterator.
    Block block = it->second;
    if (checkTag && block.Tag != tag) {
        pool.Problems.push_back("free with tag \"" + host::TagText(tag) + "\" of " +
                                Describe(block));
    }
    if (!GuardsIntact(block)) pool.Problems.push_back("overrun of " + Describe(block));
    pool.Live.erase(it);
    // Only the user bytes are poisoned, after the guard check, so the guards keep their own
    // pattern.
    std::memset(block.Raw + kGuard, kPoisonByte, block.Size);
    pool.Freed[key] = block;
    pool.FreedOrder.push_back(key);
    // Trimming happens after the push, so the block just freed stays quarantined whenever the
    // limit is at least one.
    TrimQuarantine(pool, kQuarantine);
}

}  // namespace

// The call is logged before failure injection, so a failing call still appears in the log. Null
// comes back either from the injected failure, which sets FailureHit, or from malloc itself, which
// does not.
PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag) {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.Lock);
    pool.Log.push_back({tag, size, type});
    if (pool.FailAt != 0 && --pool.FailAt == 0) {
        pool.FailureHit = true;
        return nullptr;
    }
    auto* raw = static_cast<UCHAR*>(std::malloc(size + 2 * kGuard));
    if (raw == nullptr) return nullptr;
    std::memset(raw, kGuardByte, kGuard);
    std::memset(raw + kGuard, kFreshByte, size);
    std::memset(raw + kGuard + size, kGuardByte, kGuard);
    UCHAR* user = raw + kGuard;
    auto key = reinterpret_cast<ULONG_PTR>(user);
    // Keyed by the pointer the driver holds, so frees and range checks can find the block
    // directly.
    pool.Live[key] = Block{tag, size, type, raw, ++pool.Serial};
    return user;
}

void ExFreePoolWithTag(PVOID block, ULONG tag) {
    FreeBlock(block, true, tag);
}

// Identical to ExFreePoolWithTag except that the tag is not compared.
void ExFreePool(PVOID block) {
    FreeBlock(block, false, 0);
}

namespace host {

// Byte 0, the lowest, comes first, so 0x64636261 yields "abcd"; all four bytes are copied as they
// are, even zero or unprintable ones.
std::string TagText(ULONG tag) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((tag >> (8 * i)) & 0xFF);
    return text;
}

// The live map is ordered by address, so entries are sorted by Serial to return them oldest
// allocation first.
std::vector<PoolAllocation> PoolLiveAllocations() {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.Lock);
    std::vector<std::pair<unsigned long long, PoolAllocation>> ordered;
    for (const auto& [key, block] : pool.Live)
        ordered.push_back({block.Serial, {block.Tag, block.Size, block.Type}});
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PoolAllocation> result;
    for (const auto& entry : ordered) result.push_back(entry.second);
    return result;
}

std::vector<PoolAllocation> PoolAllocationLog() {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.Lock);
    return pool.Log;
}

void PoolResetLog() {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.Lock);
    pool.Log.clear();
}

// Zero turns injection off; either way the hit flag starts cleared.
void PoolFailAllocation(ULONG n) {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.Lock);
    pool.FailAt = n;
    pool.FailureHit = false;
}

bool PoolInjectedFailureHit() {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.Lock);
    return pool.FailureHit;
}

// Reports false when the address lies inside a quarantined block, or when the range starts in a
// live block but runs past its user bytes; any other address, including one no block covers, gives
// true. For a live block at K of size 16, K+8 with length 8 passes and length 9 fails.
bool PoolRangeValid(const void* address, SIZE_T length) {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.Lock);
    auto key = reinterpret_cast<ULONG_PTR>(address);
    auto inside = [&](const std::map<ULONG_PTR, Block>& blocks) -> const Block* {
        // upper_bound then one step back finds the block with the largest key not above the
        // address.
        auto it = blocks.upper_bound(key);
        if (it == blocks.begin()) return nullptr;
        --it;
        // The window runs kGuard bytes past the user area, so an address in the trailing guard
        // still matches the block; the length check below then rejects it, as in K+20 for a
        // 16-byte block.
        if (key >= it->first && key < it->first + it->second.Size + kGuard) return &it->second;
        return nullptr;
    };
    // A quarantined block covers the address, unless the address is itself the start of a live
    // block.
    if (const Block* block = inside(pool.Freed); block != nullptr && !pool.Live.count(key))
        return false;
    if (const Block* block = inside(pool.Live)) {
        auto start = reinterpret_cast<ULONG_PTR>(block->Raw + kGuard);
        return key + length <= start + block->Size;
    }
    return true;
}

std::vector<std::string> Problems() {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.Lock);
    return pool.Problems;
}

void ClearProblems() {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.Lock);
    pool.Problems.clear();
}

// Checks without freeing anything: quarantined blocks for poison only, live blocks for guards
// only.
void PoolVerify() {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.Lock);
    for (const auto& [key, block] : pool.Freed) {
        if (!PoisonIntact(block)) {
            pool.Problems.push_back("write after free into " + Describe(block));
            // The block is repoisoned after reporting, so the same write is not reported again by
            // a later check or trim.
            std::memset(block.Raw + kGuard, kPoisonByte, block.Size);
        }
    }
    for (const auto& [key, block] : pool.Live) {
        if (!GuardsIntact(block)) pool.Problems.push_back("overrun of " + Describe(block));
    }
}

// Lets other host code add its findings to the same list that pool checks fill.
void ReportProblem(const std::string& text) {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.Lock);
    pool.Problems.push_back(text);
}

}  // namespace host
