// The device-control interface of VYRUSB64, shared by the driver and its user-mode clients:
// control codes and the packed, little-endian records they carry. The includer supplies the
// base types and CTL_CODE (the kernel headers, or windows.h with winioctl.h in user mode).
#pragma once

#define VYRUSB_IOCTL(function, method) \
    CTL_CODE(FILE_DEVICE_UNKNOWN, function, method, FILE_ANY_ACCESS)

#define IOCTL_VYRUSB_GET_INTERFACE_INFO VYRUSB_IOCTL(0x800, METHOD_BUFFERED)
#define IOCTL_VYRUSB_GET_DEVICE_DESCRIPTOR VYRUSB_IOCTL(0x801, METHOD_BUFFERED)
#define IOCTL_VYRUSB_GET_CONFIG_DESCRIPTOR VYRUSB_IOCTL(0x802, METHOD_BUFFERED)
#define IOCTL_VYRUSB_VENDOR_REQUEST VYRUSB_IOCTL(0x805, METHOD_BUFFERED)
#define IOCTL_VYRUSB_RESET_PORT VYRUSB_IOCTL(0x80C, METHOD_IN_DIRECT)
#define IOCTL_VYRUSB_RESET_PIPE VYRUSB_IOCTL(0x80D, METHOD_IN_DIRECT)
#define IOCTL_VYRUSB_ABORT_PIPE VYRUSB_IOCTL(0x80F, METHOD_IN_DIRECT)
#define IOCTL_VYRUSB_SELECT_INTERFACE VYRUSB_IOCTL(0x810, METHOD_BUFFERED)
#define IOCTL_VYRUSB_GET_STRING_DESCRIPTOR VYRUSB_IOCTL(0x811, METHOD_BUFFERED)
#define IOCTL_VYRUSB_BULK_READ VYRUSB_IOCTL(0x813, METHOD_OUT_DIRECT)
#define IOCTL_VYRUSB_BULK_WRITE VYRUSB_IOCTL(0x814, METHOD_IN_DIRECT)
#define IOCTL_VYRUSB_GET_FRAME_NUMBER VYRUSB_IOCTL(0x815, METHOD_BUFFERED)
#define IOCTL_VYRUSB_CONTROL_TRANSFER VYRUSB_IOCTL(0x816, METHOD_IN_DIRECT)
#define IOCTL_VYRUSB_GET_LAST_USB_STATUS VYRUSB_IOCTL(0x817, METHOD_BUFFERED)
#define IOCTL_VYRUSB_WRITE_DEVICE_MEMORY VYRUSB_IOCTL(0x81B, METHOD_IN_DIRECT)
#define IOCTL_VYRUSB_GET_DRIVER_VERSION VYRUSB_IOCTL(0x81D, METHOD_BUFFERED)

// Direction bytes of the request records.
#define VYRUSB_DIRECTION_HOST_TO_DEVICE 0

// Type and recipient of VYRUSB_CONTROL_REQUEST; (Type << 2) | Recipient, 4 to 11, picks the
// class or vendor request function.
#define VYRUSB_TYPE_CLASS 1
#define VYRUSB_TYPE_VENDOR 2
#define VYRUSB_RECIPIENT_DEVICE 0
#define VYRUSB_RECIPIENT_INTERFACE 1
#define VYRUSB_RECIPIENT_ENDPOINT 2
#define VYRUSB_RECIPIENT_OTHER 3

#pragma pack(push, 1)

// Input of IOCTL_VYRUSB_VENDOR_REQUEST; a device-to-host data stage lands over it.
typedef struct _VYRUSB_VENDOR_REQUEST {
    UCHAR Request;
    UCHAR Reserved;
    USHORT Value;
    USHORT Index;
    USHORT Length;
    UCHAR Direction;
    UCHAR Data;  // the data byte of a one-byte host-to-device request
} VYRUSB_VENDOR_REQUEST, *PVYRUSB_VENDOR_REQUEST;

// Input of IOCTL_VYRUSB_CONTROL_TRANSFER.
typedef struct _VYRUSB_CONTROL_REQUEST {
    UCHAR Direction;
    UCHAR Type;
    UCHAR Recipient;
    UCHAR Reserved0;
    UCHAR Request;
    UCHAR Reserved1;
    USHORT Value;
    USHORT Index;
} VYRUSB_CONTROL_REQUEST, *PVYRUSB_CONTROL_REQUEST;

// Input of IOCTL_VYRUSB_GET_STRING_DESCRIPTOR.
typedef struct _VYRUSB_STRING_REQUEST {
    UCHAR Index;
    UCHAR Reserved;
    USHORT LanguageId;
} VYRUSB_STRING_REQUEST, *PVYRUSB_STRING_REQUEST;

// One pipe of VYRUSB_INTERFACE_INFO; handles are withheld (always 0).
typedef struct _VYRUSB_PIPE_INFO {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    ULONG PipeType;
    ULONG PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
} VYRUSB_PIPE_INFO, *PVYRUSB_PIPE_INFO;

// Output of IOCTL_VYRUSB_GET_INTERFACE_INFO: this header, NumberOfPipes pipe entries, then
// zero fill up to Length (24 + 24 * NumberOfPipes).
typedef struct _VYRUSB_INTERFACE_INFO {
    USHORT Length;
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    ULONG InterfaceHandle;
    ULONG NumberOfPipes;
    VYRUSB_PIPE_INFO Pipes[1];
} VYRUSB_INTERFACE_INFO, *PVYRUSB_INTERFACE_INFO;

// Input of the bulk codes in its 8-byte form (the 4-byte form is a ULONG pipe index).
typedef struct _VYRUSB_PIPE_SELECTOR {
    USHORT EndpointAddress;
    UCHAR Reserved[6];
} VYRUSB_PIPE_SELECTOR, *PVYRUSB_PIPE_SELECTOR;

// Output of IOCTL_VYRUSB_GET_DRIVER_VERSION.
typedef struct _VYRUSB_DRIVER_VERSION {
    USHORT Major;
    USHORT Minor;
} VYRUSB_DRIVER_VERSION, *PVYRUSB_DRIVER_VERSION;

#pragma pack(pop)

static_assert(sizeof(VYRUSB_VENDOR_REQUEST) == 10, "vendor request record");
static_assert(sizeof(VYRUSB_CONTROL_REQUEST) == 10, "control request record");
static_assert(sizeof(VYRUSB_STRING_REQUEST) == 4, "string request record");
static_assert(sizeof(VYRUSB_PIPE_INFO) == 20, "pipe record");
static_assert(sizeof(VYRUSB_INTERFACE_INFO) == 36, "interface record with one pipe");
static_assert(sizeof(VYRUSB_PIPE_SELECTOR) == 8, "pipe selector");
