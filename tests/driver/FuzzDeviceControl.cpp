// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: device-control requests with random codes, lengths and contents, and
// random bus failures, sent to a started simulated camera. Any pool fault, leak or host
// problem stops the run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/Driver.h"
#include "driver/host/HostClient.h"
#include "driver/host/HostControl.h"
#include "driver/host/SimBus.h"

namespace {

// Forgets what it is sent, so that a long run does not grow without bound.
class FuzzCamera : public host::SimCamera {
  protected:
    USBD_STATUS BulkOut(UCHAR, const UCHAR*, ULONG) override { return USBD_STATUS_SUCCESS; }
};

constexpr ULONG kCodes[] = {
    IOCTL_VYRUSB_GET_INTERFACE_INFO,
    IOCTL_VYRUSB_GET_DEVICE_DESCRIPTOR,
    IOCTL_VYRUSB_GET_CONFIG_DESCRIPTOR,
    IOCTL_VYRUSB_VENDOR_REQUEST,
    IOCTL_VYRUSB_RESET_PORT,
    IOCTL_VYRUSB_RESET_PIPE,
    IOCTL_VYRUSB_ABORT_PIPE,
    IOCTL_VYRUSB_SELECT_INTERFACE,
    IOCTL_VYRUSB_GET_STRING_DESCRIPTOR,
    IOCTL_VYRUSB_BULK_READ,
    IOCTL_VYRUSB_BULK_WRITE,
    IOCTL_VYRUSB_GET_FRAME_NUMBER,
    IOCTL_VYRUSB_CONTROL_TRANSFER,
    IOCTL_VYRUSB_GET_LAST_USB_STATUS,
    IOCTL_VYRUSB_WRITE_DEVICE_MEMORY,
    IOCTL_VYRUSB_GET_DRIVER_VERSION,
};

constexpr USBD_STATUS kFailures[] = {USBD_STATUS_STALL_PID, USBD_STATUS_BABBLE_DETECTED,
                                     USBD_STATUS_DEVICE_GONE, USBD_STATUS_INVALID_PIPE_HANDLE};

struct Rig {
    std::unique_ptr<host::SimBus> Bus = std::make_unique<host::SimBus>();
    std::unique_ptr<host::LoadedDriver> Driver = std::make_unique<host::LoadedDriver>(DriverEntry);
    std::shared_ptr<FuzzCamera> Camera = std::make_shared<FuzzCamera>();
    host::DeviceHandle Handle;
    size_t Baseline = 0;

    Rig() {
        PDEVICE_OBJECT fdo = nullptr;
        if (!NT_SUCCESS(Driver->AddDevice(Bus->Plug(Camera), &fdo)) ||
            !NT_SUCCESS(host::SendPnp(fdo, IRP_MN_START_DEVICE)) ||
            !NT_SUCCESS(Handle.Open(u"vyrcam0"))) {
            std::fprintf(stderr, "fuzz rig did not start\n");
            std::abort();
        }
        Baseline = host::PoolLiveAllocations().size();
    }
};

void Check(const Rig& rig) {
    // Poison of freed blocks is checked as they leave quarantine; a full sweep now and then.
    static unsigned runs = 0;
    if (++runs % 256 == 0) host::PoolVerify();
    auto problems = host::Problems();
    for (const auto& problem : problems)
        std::fprintf(stderr, "host problem: %s\n", problem.c_str());
    size_t live = host::PoolLiveAllocations().size();
    if (live != rig.Baseline)
        std::fprintf(stderr, "pool: %zu blocks, %zu before\n", live, rig.Baseline);
    if (!problems.empty() || live != rig.Baseline) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    if (size < 8) return 0;

    // Header: code choice, completion mode and failure choice, input length, output length.
    ULONG code;
    if (data[0] < 0xF0) {
        code = kCodes[data[0] % 16];
    } else {
        std::memcpy(&code, data + 1, 4);  // any code at all
    }
    rig.Bus->SetCompletion(static_cast<host::Completion>(data[1] % 3));
    if (data[2] & 0x80) {
        rig.Camera->FailNextRequest(kFailures[data[2] & 3], STATUS_UNSUCCESSFUL,
                                    (data[2] >> 2) & 0x1F ? ULONG{data[3]} : 0, (data[2] >> 4) & 3);
    }
    if (data[2] & 0x40) rig.Camera->EndNextBulkReadShort(data[3]);
    ULONG inputLength = data[4] % 24;
    ULONG outputLength = ULONG(data[5]) | ULONG(data[6]) << 8 | ULONG(data[7] & 0x01) << 16;
    data += 8;
    size -= 8;

    std::vector<UCHAR> input(data, data + (inputLength < size ? inputLength : size));
    input.resize(inputLength);
    std::vector<UCHAR> output(outputLength);
    for (size_t i = 0; i < output.size() && inputLength + i < size; ++i)
        output[i] = data[inputLength + i];
    ULONG returned = 0;
    rig.Handle.Control(code, input.empty() ? nullptr : input.data(), inputLength,
                       output.empty() ? nullptr : output.data(), outputLength, &returned);
    if (returned > outputLength) {
        std::fprintf(stderr, "code 0x%X reported %u bytes for %u\n", code, returned, outputLength);
        std::abort();
    }
    // A pending failure that this request did not use must not carry over to the next input.
    rig.Camera->CancelFailures();
    rig.Camera->ClearRequests();
    host::PoolResetLog();
    Check(rig);
    return 0;
}
