// SPDX-License-Identifier: GPL-3.0-or-later
// Events, spin locks, strings, device objects and the object namespace, remove locks.
#include <sched.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "driver/host/HostControl.h"

namespace {

// One lock and condition for all events: a setter touches the event only while holding it,
// so a waiter that returns and drops its stack event can never race the setter.
std::mutex& EventLock() {
    // Function-local statics are built on first use, so events work even when touched during
    // static initialisation of other files.
    static std::mutex lock;
    return lock;
}
// notify_all on this one condition wakes the waiters of every event; each rechecks only its own
// event's SignalState.
std::condition_variable& EventCondition() {
    static std::condition_variable condition;
    return condition;
}

// The namespace that IoCreateDevice, IoCreateSymbolicLink and the host queries share, always
// accessed under Lock.
struct Namespace {
    std::mutex Lock;
    // Only named devices appear here; an unnamed device is never entered.
    std::map<std::u16string, PDEVICE_OBJECT> Devices;
    // A link maps to the target's name, not to a device, so ResolveSymbolicLink finds the device
    // only while that name is still entered.
    std::map<std::u16string, std::u16string> Links;
    // Incremented once per IoRegisterDeviceInterface call, so every interface name gets its own
    // number.
    ULONG InterfaceCount = 0;
};

Namespace& Names() {
    static Namespace names;
    return names;
}

// Each thread tracks its own level, so a spin lock held on one thread does not raise another
// thread's IRQL.
thread_local KIRQL currentIrql = PASSIVE_LEVEL;
// A one-shot flag set by host::FailNextAttach and consumed by the next
// IoAttachDeviceToDeviceStack.
std::atomic<bool> failNextAttach{false};

struct Trace {
    std::mutex Lock;
    std::vector<std::string> Lines;
};

Trace& TheTrace() {
    static Trace trace;
    return trace;
}

// Runs only from ObDereferenceObject when the count reaches zero; it reports attachments left in
// place, then frees the memory anyway.
void FreeDeviceObject(PDEVICE_OBJECT deviceObject) {
    if (deviceObject->HostAttachedTo != nullptr)
        host::ReportProblem("device object deleted while still attached to a lower device");
    if (deviceObject->AttachedDevice != nullptr)
        host::ReportProblem("device object deleted while another device is attached to it");
    ExFreePoolWithTag(deviceObject, host::kDeviceTag);
}

// Length counts bytes, so it is halved to get WCHARs; a null string or buffer yields an empty
// name.
std::u16string FromUnicode(PCUNICODE_STRING string) {
    if (string == nullptr || string->Buffer == nullptr) return {};
    return std::u16string(string->Buffer, string->Length / sizeof(WCHAR));
}

}  // namespace

KIRQL KeGetCurrentIrql() {
    return currentIrql;
}

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
    // The problem is reported, but the level is still changed as asked.
    if (newIrql < currentIrql) host::ReportProblem("KeRaiseIrql to a lower level");
    *oldIrql = currentIrql;
    currentIrql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
    if (newIrql > currentIrql) host::ReportProblem("KeLowerIrql to a higher level");
    currentIrql = newIrql;
}

void HostCheckPagedCode(const char* routine) {
    // Only DISPATCH_LEVEL and above are reported; PASSIVE_LEVEL and APC_LEVEL pass.
    if (currentIrql > APC_LEVEL) {
        host::ReportProblem(std::string("paged routine ") + routine + " called at IRQL " +
                            std::to_string(currentIrql));
    }
}

// The component ID and level are ignored, so every call is recorded.
ULONG DbgPrintEx(ULONG, ULONG, const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    // Output longer than 511 characters is truncated by vsnprintf.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // Trailing newlines are stripped so that each entry is one line; a message ending in "\n\n"
    // loses both.
    std::string line(text);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::lock_guard lock(TheTrace().Lock);
    TheTrace().Lines.push_back(std::move(line));
    return 0;
}

void KeInitializeSpinLock(PKSPIN_LOCK lock) {
    *lock = 0;
}

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
    if (currentIrql > DISPATCH_LEVEL)
        host::ReportProblem("spin lock acquired above DISPATCH_LEVEL");
    while (__atomic_exchange_n(lock, ULONG_PTR{1}, __ATOMIC_ACQUIRE) != 0) sched_yield();
    *oldIrql = currentIrql;
    // The previous level is saved only after the lock is won, and the caller must pass it back to
    // KeReleaseSpinLock.
    currentIrql = DISPATCH_LEVEL;
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql) {
    // The lock is released before the level is lowered, with release ordering so writes made under
    // the lock are visible to the next acquirer.
    __atomic_store_n(lock, ULONG_PTR{0}, __ATOMIC_RELEASE);
    currentIrql = newIrql;
}

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
    std::lock_guard lock(EventLock());
    event->Type = type;
    event->SignalState = state ? 1 : 0;
}

// The priority and wait arguments are ignored; the return value is the state before the call.
LONG KeSetEvent(PKEVENT event, KPRIORITY, BOOLEAN) {
    std::lock_guard lock(EventLock());
    LONG previous = event->SignalState;
    event->SignalState = 1;
    EventCondition().notify_all();
    return previous;
}

void KeClearEvent(PKEVENT event) {
    std::lock_guard lock(EventLock());
    event->SignalState = 0;
}

// Same as KeClearEvent but returns the prior state.
LONG KeResetEvent(PKEVENT event) {
    std::lock_guard lock(EventLock());
    LONG previous = event->SignalState;
    event->SignalState = 0;
    return previous;
}

LONG KeReadStateEvent(PKEVENT event) {
    std::lock_guard lock(EventLock());
    return event->SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               PLARGE_INTEGER timeout) {
    // A zero time-out is a poll and never blocks, so it is allowed at DISPATCH_LEVEL.
    if (currentIrql >= DISPATCH_LEVEL && (timeout == nullptr || timeout->QuadPart != 0))
        host::ReportProblem("wait at DISPATCH_LEVEL or above");
    auto* event = static_cast<PKEVENT>(object);
    std::unique_lock lock(EventLock());
    auto signalled = [event] { return event->SignalState != 0; };
    if (timeout == nullptr) {
        EventCondition().wait(lock, signalled);
    } else {
        // Only relative time-outs (negative, 100 ns units) are used by drivers here.
        auto span = std::chrono::nanoseconds(-timeout->QuadPart * 100);
        if (!EventCondition().wait_for(lock, span, signalled)) return STATUS_TIMEOUT;
    }
    // Done under the lock, so when several waiters wake only the first resets a synchronization
    // event; the rest see 0 and keep waiting. Notification events stay signalled.
    if (event->Type == SynchronizationEvent) event->SignalState = 0;
    return STATUS_SUCCESS;
}

// ---- Strings -------------------------------------------------------------------------------

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
    // Counts WCHARs up to the terminator; e.g. "ab" gives Length 4 and MaximumLength 6.
    size_t length = 0;
    if (source != nullptr) {
        while (source[length] != 0) ++length;
    }
    // No copy is made, so the string is valid only as long as source is.
    destination->Buffer = const_cast<PWCH>(source);
    destination->Length = static_cast<USHORT>(length * sizeof(WCHAR));
    destination->MaximumLength =
        source != nullptr ? static_cast<USHORT>((length + 1) * sizeof(WCHAR)) : 0;
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN) {
    // The case-insensitive flag is ignored: the comparison is exact and by length, so a null
    // string equals an empty one.
    return FromUnicode(a) == FromUnicode(b);
}

void RtlFreeUnicodeString(PUNICODE_STRING string) {
    // The buffer must come from pool with kStringTag, as IoRegisterDeviceInterface allocates it.
    if (string->Buffer != nullptr) ExFreePoolWithTag(string->Buffer, host::kStringTag);
    string->Buffer = nullptr;
    string->Length = string->MaximumLength = 0;
}

// ---- Device objects and names --------------------------------------------------------------

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG extensionSize, PUNICODE_STRING name,
                        DEVICE_TYPE type, ULONG characteristics, BOOLEAN,
                        PDEVICE_OBJECT* deviceObject) {
    *deviceObject = nullptr;
    std::u16string text = FromUnicode(name);
    // HostName holds 128 WCHARs, so at most 127 fit with room for the zero that memset leaves
    // after them.
    if (text.size() >= 128) return STATUS_OBJECT_NAME_INVALID;
    Namespace& names = Names();
    {
        std::lock_guard lock(names.Lock);
        // Device and link names share one space, so a name taken by either is refused.
        if (!text.empty() && (names.Devices.count(text) || names.Links.count(text)))
            return STATUS_OBJECT_NAME_COLLISION;
    }
    SIZE_T size = sizeof(DEVICE_OBJECT) + extensionSize;
    auto* device =
        static_cast<PDEVICE_OBJECT>(ExAllocatePoolWithTag(NonPagedPool, size, host::kDeviceTag));
    if (device == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(device, 0, size);
    device->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT));
    device->ReferenceCount = 1;
    device->DriverObject = driverObject;
    device->DeviceType = type;
    device->Characteristics = characteristics;
    device->Flags = DO_DEVICE_INITIALIZING;
    device->StackSize = 1;
    // The extension sits directly after the object in the same allocation and is zeroed along with
    // it.
    device->DeviceExtension = extensionSize != 0 ? device + 1 : nullptr;
    std::copy(text.begin(), text.end(), device->HostName);
    {
        std::lock_guard lock(names.Lock);
        if (!text.empty()) names.Devices[text] = device;
        // New devices are pushed at the head of the driver's list.
        device->NextDevice = driverObject->DeviceObject;
        driverObject->DeviceObject = device;
    }
    *deviceObject = device;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT deviceObject) {
    Namespace& names = Names();
    {
        std::lock_guard lock(names.Lock);
        // A second delete is reported and returns without dropping the creator's reference again.
        if (deviceObject->HostDeleted) {
            host::ReportProblem("device object deleted twice");
            return;
        }
        deviceObject->HostDeleted = TRUE;
        // Unnamed devices erase the empty key, which is never present, so nothing happens.
        names.Devices.erase(std::u16string(deviceObject->HostName));
        // Walks the list through pointer-to-pointer so the head and inner nodes are unlinked the
        // same way; a device not in the list is left alone.
        PDEVICE_OBJECT* link = &deviceObject->DriverObject->DeviceObject;
        while (*link != nullptr && *link != deviceObject) link = &(*link)->NextDevice;
        if (*link != nullptr) *link = deviceObject->NextDevice;
    }
    if (deviceObject->HostAttachedTo != nullptr)
        host::ReportProblem("device object deleted while still attached to a lower device");
    // Drops the creator's reference; the memory stays until any other references are dropped too.
    ObDereferenceObject(deviceObject);
}

void ObReferenceObject(PVOID object) {
    // Every object passed here is treated as a DEVICE_OBJECT.
    InterlockedIncrement(&static_cast<PDEVICE_OBJECT>(object)->ReferenceCount);
}

void ObDereferenceObject(PVOID object) {
    auto* device = static_cast<PDEVICE_OBJECT>(object);
    // Below zero is reported but the object is not freed a second time, since only exactly zero
    // frees it.
    LONG count = InterlockedDecrement(&device->ReferenceCount);
    if (count < 0) host::ReportProblem("device object dereferenced more often than referenced");
    if (count == 0) FreeDeviceObject(device);
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING linkName, PUNICODE_STRING deviceName) {
    std::u16string link = FromUnicode(linkName);
    if (link.empty()) return STATUS_OBJECT_NAME_INVALID;
    Namespace& names = Names();
    std::lock_guard lock(names.Lock);
    // Refused if the link name is already a link or a device name; the target name is not checked
    // to exist.
    if (names.Links.count(link) || names.Devices.count(link)) return STATUS_OBJECT_NAME_COLLISION;
    names.Links[link] = FromUnicode(deviceName);
    return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING linkName) {
    Namespace& names = Names();
    std::lock_guard lock(names.Lock);
    return names.Links.erase(FromUnicode(linkName)) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
    // exchange(false) both reads and clears the flag, so exactly one attach fails per
    // FailNextAttach.
    if (failNextAttach.exchange(false)) return nullptr;
    std::lock_guard lock(Names().Lock);
    PDEVICE_OBJECT top = target;
    while (top->AttachedDevice != nullptr) top = top->AttachedDevice;
    top->AttachedDevice = source;
    // The back-pointer lets FreeDeviceObject and IoDeleteDevice notice a device still attached.
    source->HostAttachedTo = top;
    source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    return top;
}

// target is the lower device returned by IoAttachDeviceToDeviceStack; clearing both links makes
// the upper device free to delete.
void IoDetachDevice(PDEVICE_OBJECT target) {
    std::lock_guard lock(Names().Lock);
    PDEVICE_OBJECT source = target->AttachedDevice;
    target->AttachedDevice = nullptr;
    if (source != nullptr) source->HostAttachedTo = nullptr;
}

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT physicalDevice, const GUID* interfaceClass,
                                   PUNICODE_STRING, PUNICODE_STRING symbolicLinkName) {
    if (physicalDevice == nullptr || interfaceClass == nullptr) return STATUS_INVALID_PARAMETER;
    ULONG number;
    {
        std::lock_guard lock(Names().Lock);
        number = Names().InterfaceCount++;
    }
    char narrow[96];
    // The resulting name contains only ASCII, so widening each char to WCHAR below is exact.
    int length = std::snprintf(narrow, sizeof narrow, "\\??\\USB#Vyr#%u#{%08X-%04X-%04X}", number,
                               interfaceClass->Data1, interfaceClass->Data2, interfaceClass->Data3);
    auto* buffer = static_cast<PWCH>(
        ExAllocatePoolWithTag(PagedPool, (length + 1) * sizeof(WCHAR), host::kStringTag));
    if (buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    // Copies length + 1 characters so the terminating zero is copied too; the caller frees the
    // buffer with RtlFreeUnicodeString.
    for (int i = 0; i <= length; ++i) buffer[i] = static_cast<WCHAR>(narrow[i]);
    symbolicLinkName->Buffer = buffer;
    symbolicLinkName->Length = static_cast<USHORT>(length * sizeof(WCHAR));
    symbolicLinkName->MaximumLength = static_cast<USHORT>((length + 1) * sizeof(WCHAR));
    return STATUS_SUCCESS;
}

// ---- Remove locks --------------------------------------------------------------------------

void IoInitializeRemoveLock(PIO_REMOVE_LOCK lock, ULONG, ULONG, ULONG) {
    lock->Removed = 0;
    // The count starts at 1 as a bias held until IoReleaseRemoveLockAndWait, so it cannot reach
    // zero while the device is live.
    lock->IoCount = 1;
    KeInitializeEvent(&lock->RemoveEvent, NotificationEvent, FALSE);
}

NTSTATUS IoAcquireRemoveLock(PIO_REMOVE_LOCK lock, PVOID) {
    // Incremented before Removed is read, so a remover that sets Removed either sees this hold or
    // this call sees Removed.
    InterlockedIncrement(&lock->IoCount);
    if (__atomic_load_n(&lock->Removed, __ATOMIC_SEQ_CST) != 0) {
        // Backing out may be the last hold; the event is then set so a remover waiting in
        // IoReleaseRemoveLockAndWait wakes.
        if (InterlockedDecrement(&lock->IoCount) == 0) KeSetEvent(&lock->RemoveEvent, 0, FALSE);
        return STATUS_DELETE_PENDING;
    }
    return STATUS_SUCCESS;
}

void IoReleaseRemoveLock(PIO_REMOVE_LOCK lock, PVOID) {
    LONG count = InterlockedDecrement(&lock->IoCount);
    if (count < 0) host::ReportProblem("remove lock released more often than acquired");
    if (count == 0) KeSetEvent(&lock->RemoveEvent, 0, FALSE);
}

void IoReleaseRemoveLockAndWait(PIO_REMOVE_LOCK lock, PVOID tag) {
    // Set first so every later acquire fails with STATUS_DELETE_PENDING.
    __atomic_store_n(&lock->Removed, 1, __ATOMIC_SEQ_CST);
    // The caller's own hold, then the bias taken at initialisation.
    IoReleaseRemoveLock(lock, tag);
    // E.g. bias 1 plus caller 1 plus one other hold is 3: release gives 2, dropping the bias gives
    // 1, and the wait lasts until the other hold is released and sets the event at 0.
    if (InterlockedDecrement(&lock->IoCount) > 0)
        KeWaitForSingleObject(&lock->RemoveEvent, Executive, KernelMode, FALSE, nullptr);
}

// ---- Namespace queries for tests ----------------------------------------------------------

namespace host {

// Returns the pointer without taking a reference.
PDEVICE_OBJECT LookupDevice(const std::u16string& name) {
    std::lock_guard lock(Names().Lock);
    auto it = Names().Devices.find(name);
    return it != Names().Devices.end() ? it->second : nullptr;
}

bool SymbolicLinkExists(const std::u16string& name) {
    std::lock_guard lock(Names().Lock);
    return Names().Links.count(name) != 0;
}

// Two lookups under one lock: link to name, then name to device; null if either is missing.
PDEVICE_OBJECT ResolveSymbolicLink(const std::u16string& name) {
    std::lock_guard lock(Names().Lock);
    auto link = Names().Links.find(name);
    if (link == Names().Links.end()) return nullptr;
    auto device = Names().Devices.find(link->second);
    return device != Names().Devices.end() ? device->second : nullptr;
}

std::vector<std::u16string> SymbolicLinks() {
    std::lock_guard lock(Names().Lock);
    std::vector<std::u16string> result;
    // std::map iterates in key order, so the names come back sorted.
    for (const auto& entry : Names().Links) result.push_back(entry.first);
    return result;
}

void FailNextAttach() {
    failNextAttach = true;
}

std::vector<std::string> TraceLines() {
    std::lock_guard lock(TheTrace().Lock);
    // Returns a copy, so callers can read it while other threads keep tracing.
    return TheTrace().Lines;
}

void ClearTrace() {
    std::lock_guard lock(TheTrace().Lock);
    TheTrace().Lines.clear();
}

std::u16string Text(PCWSTR text) {
    // A null pointer gives an empty string instead of constructing from null.
    return text != nullptr ? std::u16string(text) : std::u16string();
}

}  // namespace host
