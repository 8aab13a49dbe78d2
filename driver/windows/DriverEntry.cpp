// The driver's entry point. For now it only makes the driver unloadable; the dispatch table,
// AddDevice and the device lifetime come with the plug-and-play work.
#include "driver/UsbRoutines.h"

namespace {

void DriverUnload(PDRIVER_OBJECT DriverObject) {
    UNREFERENCED_PARAMETER(DriverObject);
}

}  // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
    UNREFERENCED_PARAMETER(RegistryPath);
    DriverObject->DriverUnload = DriverUnload;
    return STATUS_SUCCESS;
}
