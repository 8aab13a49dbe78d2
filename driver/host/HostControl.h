// SPDX-License-Identifier: GPL-3.0-or-later
// What tests see of the user-mode kernel: pool accounting and failure injection, the object
// namespace, and the problems the host found (the faults a real kernel would stop on).
#pragma once

#include <string>
#include <vector>

#include "driver/host/HostUsb.h"

namespace host {

constexpr ULONG MakeTag(const char (&text)[5]) {
    return ULONG(UCHAR(text[0])) | ULONG(UCHAR(text[1])) << 8 | ULONG(UCHAR(text[2])) << 16 |
           ULONG(UCHAR(text[3])) << 24;
}
// The tag as its four bytes in memory read, as pool viewers show it.
std::string TagText(ULONG tag);

constexpr ULONG kIrpTag = MakeTag("Irp ");
constexpr ULONG kMdlTag = MakeTag("Mdl ");
constexpr ULONG kDeviceTag = MakeTag("Devi");
constexpr ULONG kUsbdTag = MakeTag("USBD");
constexpr ULONG kIoBufferTag = MakeTag("IoBf");
constexpr ULONG kStringTag = MakeTag("Strg");

struct PoolAllocation {
    ULONG Tag;
    SIZE_T Size;
    POOL_TYPE Type;
};

// Live allocations, oldest first.
std::vector<PoolAllocation> PoolLiveAllocations();
// Every allocation made since PoolResetLog, successful or not injected.
std::vector<PoolAllocation> PoolAllocationLog();
void PoolResetLog();

// Makes the n-th allocation from now (1-based) fail; 0 disarms.
void PoolFailAllocation(ULONG n);
// Whether the armed failure has been handed out since the last PoolFailAllocation.
bool PoolInjectedFailureHit();

// Whether [address, address + length) may be touched: false when it starts inside a freed
// block, or inside a live block and runs past its end. Memory not from the pool passes.
bool PoolRangeValid(const void* address, SIZE_T length);

// Double frees, wrong tags, frees of unknown blocks, overruns of a block's guard bytes and
// writes into freed blocks (checked by PoolVerify and at each free).
std::vector<std::string> Problems();
void ClearProblems();
// Checks the poison of every freed block still held in quarantine.
void PoolVerify();
// Records a problem found by another part of the host.
void ReportProblem(const std::string& text);

// ---- Object namespace ----------------------------------------------------------------------

PDEVICE_OBJECT LookupDevice(const std::u16string& name);
bool SymbolicLinkExists(const std::u16string& name);
// The device a link leads to, or null.
PDEVICE_OBJECT ResolveSymbolicLink(const std::u16string& name);
std::vector<std::u16string> SymbolicLinks();
std::u16string Text(PCWSTR text);

// The next IoAttachDeviceToDeviceStack fails (returns null).
void FailNextAttach();

// Lines the driver wrote with KdPrintEx, oldest first.
std::vector<std::string> TraceLines();
void ClearTrace();

}  // namespace host
