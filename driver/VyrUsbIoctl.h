// SPDX-License-Identifier: GPL-3.0-or-later
/* The device-control interface of VYRUSB64, shared by the driver and its user-mode clients:
 * control codes and the packed, little-endian records they carry. Self-contained: it builds
 * in a plain C (C11) or C++ program without any system header of its own choosing, and
 * checks every record's size and field offsets at compile time. */
#ifndef VYRUSB_IOCTL_H
#define VYRUSB_IOCTL_H

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
#define VYRUSB_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define VYRUSB_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

/* CTL_CODE(FILE_DEVICE_UNKNOWN, function, method, FILE_ANY_ACCESS), spelled out so that
 * clients need no system header for it. */
#define VYRUSB_DEVICE_TYPE 0x22u
#define VYRUSB_METHOD_BUFFERED 0u
#define VYRUSB_METHOD_IN_DIRECT 1u
#define VYRUSB_METHOD_OUT_DIRECT 2u
#define VYRUSB_IOCTL(function, method) ((VYRUSB_DEVICE_TYPE << 16) | ((function) << 2) | (method))

#define IOCTL_VYRUSB_GET_INTERFACE_INFO VYRUSB_IOCTL(0x800u, VYRUSB_METHOD_BUFFERED)
#define IOCTL_VYRUSB_GET_DEVICE_DESCRIPTOR VYRUSB_IOCTL(0x801u, VYRUSB_METHOD_BUFFERED)
#define IOCTL_VYRUSB_GET_CONFIG_DESCRIPTOR VYRUSB_IOCTL(0x802u, VYRUSB_METHOD_BUFFERED)
#define IOCTL_VYRUSB_VENDOR_REQUEST VYRUSB_IOCTL(0x805u, VYRUSB_METHOD_BUFFERED)
#define IOCTL_VYRUSB_RESET_PORT VYRUSB_IOCTL(0x80Cu, VYRUSB_METHOD_IN_DIRECT)
#define IOCTL_VYRUSB_RESET_PIPE VYRUSB_IOCTL(0x80Du, VYRUSB_METHOD_IN_DIRECT)
#define IOCTL_VYRUSB_ABORT_PIPE VYRUSB_IOCTL(0x80Fu, VYRUSB_METHOD_IN_DIRECT)
#define IOCTL_VYRUSB_SELECT_INTERFACE VYRUSB_IOCTL(0x810u, VYRUSB_METHOD_BUFFERED)
#define IOCTL_VYRUSB_GET_STRING_DESCRIPTOR VYRUSB_IOCTL(0x811u, VYRUSB_METHOD_BUFFERED)
#define IOCTL_VYRUSB_BULK_READ VYRUSB_IOCTL(0x813u, VYRUSB_METHOD_OUT_DIRECT)
#define IOCTL_VYRUSB_BULK_WRITE VYRUSB_IOCTL(0x814u, VYRUSB_METHOD_IN_DIRECT)
#define IOCTL_VYRUSB_GET_FRAME_NUMBER VYRUSB_IOCTL(0x815u, VYRUSB_METHOD_BUFFERED)
#define IOCTL_VYRUSB_CONTROL_TRANSFER VYRUSB_IOCTL(0x816u, VYRUSB_METHOD_IN_DIRECT)
#define IOCTL_VYRUSB_GET_LAST_USB_STATUS VYRUSB_IOCTL(0x817u, VYRUSB_METHOD_BUFFERED)
#define IOCTL_VYRUSB_WRITE_DEVICE_MEMORY VYRUSB_IOCTL(0x81Bu, VYRUSB_METHOD_IN_DIRECT)
#define IOCTL_VYRUSB_GET_DRIVER_VERSION VYRUSB_IOCTL(0x81Du, VYRUSB_METHOD_BUFFERED)

/* The interface version that IOCTL_VYRUSB_GET_DRIVER_VERSION reports. */
#define VYRUSB_INTERFACE_VERSION_MAJOR 2
#define VYRUSB_INTERFACE_VERSION_MINOR 0

/* Direction bytes of the request records: 0 host-to-device, anything else device-to-host. */
#define VYRUSB_DIRECTION_HOST_TO_DEVICE 0

/* Type and recipient of VYRUSB_CONTROL_REQUEST; (Type << 2) | Recipient, 4 to 11, picks the
 * class or vendor request function. */
#define VYRUSB_TYPE_CLASS 1
#define VYRUSB_TYPE_VENDOR 2
#define VYRUSB_RECIPIENT_DEVICE 0
#define VYRUSB_RECIPIENT_INTERFACE 1
#define VYRUSB_RECIPIENT_ENDPOINT 2
#define VYRUSB_RECIPIENT_OTHER 3

/* PipeType of VYRUSB_PIPE_INFO. */
#define VYRUSB_PIPE_CONTROL 0
#define VYRUSB_PIPE_ISOCHRONOUS 1
#define VYRUSB_PIPE_BULK 2
#define VYRUSB_PIPE_INTERRUPT 3

#pragma pack(push, 1)

/* Input of IOCTL_VYRUSB_VENDOR_REQUEST; a device-to-host data stage lands over it. */
typedef struct _VYRUSB_VENDOR_REQUEST {
    uint8_t Request;
    uint8_t Reserved;
    uint16_t Value;
    uint16_t Index;
    uint16_t Length;
    uint8_t Direction;
    uint8_t Data; /* the data byte of a one-byte host-to-device request */
} VYRUSB_VENDOR_REQUEST, *PVYRUSB_VENDOR_REQUEST;

/* Input of IOCTL_VYRUSB_CONTROL_TRANSFER. */
typedef struct _VYRUSB_CONTROL_REQUEST {
    uint8_t Direction;
    uint8_t Type;
    uint8_t Recipient;
    uint8_t Reserved0;
    uint8_t Request;
    uint8_t Reserved1;
    uint16_t Value;
    uint16_t Index;
} VYRUSB_CONTROL_REQUEST, *PVYRUSB_CONTROL_REQUEST;

/* Input of IOCTL_VYRUSB_GET_STRING_DESCRIPTOR. */
typedef struct _VYRUSB_STRING_REQUEST {
    uint8_t Index;
    uint8_t Reserved;
    uint16_t LanguageId;
} VYRUSB_STRING_REQUEST, *PVYRUSB_STRING_REQUEST;

/* One pipe of VYRUSB_INTERFACE_INFO; handles are withheld (always 0). */
typedef struct _VYRUSB_PIPE_INFO {
    uint16_t MaximumPacketSize;
    uint8_t EndpointAddress; /* bit 7 set for an IN endpoint */
    uint8_t Interval;
    uint32_t PipeType;
    uint32_t PipeHandle;
    uint32_t MaximumTransferSize;
    uint32_t PipeFlags;
} VYRUSB_PIPE_INFO, *PVYRUSB_PIPE_INFO;

/* Output of IOCTL_VYRUSB_GET_INTERFACE_INFO: this header, NumberOfPipes pipe entries, then
 * zero fill up to Length (24 + 24 * NumberOfPipes). */
typedef struct _VYRUSB_INTERFACE_INFO {
    uint16_t Length;
    uint8_t InterfaceNumber;
    uint8_t AlternateSetting;
    uint8_t Class;
    uint8_t SubClass;
    uint8_t Protocol;
    uint8_t Reserved;
    uint32_t InterfaceHandle;
    uint32_t NumberOfPipes;
    VYRUSB_PIPE_INFO Pipes[1];
} VYRUSB_INTERFACE_INFO, *PVYRUSB_INTERFACE_INFO;

/* Input of the bulk codes in its 8-byte form (the 4-byte form is a uint32_t pipe index). */
typedef struct _VYRUSB_PIPE_SELECTOR {
    uint16_t EndpointAddress; /* high byte 0 */
    uint8_t Reserved[6];
} VYRUSB_PIPE_SELECTOR, *PVYRUSB_PIPE_SELECTOR;

/* Input of IOCTL_VYRUSB_SELECT_INTERFACE; 0xFF matches any number or setting. */
typedef struct _VYRUSB_INTERFACE_SELECTOR {
    uint8_t InterfaceNumber;
    uint8_t AlternateSetting;
} VYRUSB_INTERFACE_SELECTOR, *PVYRUSB_INTERFACE_SELECTOR;

/* Output of IOCTL_VYRUSB_GET_DRIVER_VERSION. */
typedef struct _VYRUSB_DRIVER_VERSION {
    uint16_t Major;
    uint16_t Minor;
} VYRUSB_DRIVER_VERSION, *PVYRUSB_DRIVER_VERSION;

#pragma pack(pop)

VYRUSB_STATIC_ASSERT(IOCTL_VYRUSB_GET_INTERFACE_INFO == 0x222000u, "code");
VYRUSB_STATIC_ASSERT(IOCTL_VYRUSB_GET_DEVICE_DESCRIPTOR == 0x222004u, "code");
VYRUSB_STATIC_ASSERT(IOCTL_VYRUSB_GET_CONFIG_DESCRIPTOR == 0x222008u, "code");
VYRUSB_STATIC_ASSERT(IOCTL_VYRUSB_VENDOR_REQUEST == 0x222014u, "code");
VYRUSB_STATIC_ASSERT(IOCTL_VYRUSB_RESET_PORT == 0x222031u, "code");
VYRUSB_STATIC_ASSERT(IOCTL_VYRUSB_RESET_PIPE == 0x222035u, "code");
VYRUSB_STATIC_ASSERT(IOCTL_VYRUSB_ABORT_PIPE == 0x22203Du, "code");
VYRUSB_STATIC_ASSERT(IOCTL_VYRUSB_SELECT_INTERFACE == 0x222040u, "code");
VYRUSB_STATIC_ASSERT(IOCTL_VYRUSB_GET_STRING_DESCRIPTOR == 0x222044u, "code");
VYRUSB_STATIC_ASSERT(IOCTL_VYRUSB_BULK_READ == 0x22204Eu, "code");
VYRUSB_STATIC_ASSERT(IOCTL_VYRUSB_BULK_WRITE == 0x222051u, "code");
VYRUSB_STATIC_ASSERT(IOCTL_VYRUSB_GET_FRAME_NUMBER == 0x222054u, "code");
VYRUSB_STATIC_ASSERT(IOCTL_VYRUSB_CONTROL_TRANSFER == 0x222059u, "code");
VYRUSB_STATIC_ASSERT(IOCTL_VYRUSB_GET_LAST_USB_STATUS == 0x22205Cu, "code");
VYRUSB_STATIC_ASSERT(IOCTL_VYRUSB_WRITE_DEVICE_MEMORY == 0x22206Du, "code");
VYRUSB_STATIC_ASSERT(IOCTL_VYRUSB_GET_DRIVER_VERSION == 0x222074u, "code");

VYRUSB_STATIC_ASSERT(sizeof(VYRUSB_VENDOR_REQUEST) == 10, "vendor request record");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_VENDOR_REQUEST, Request) == 0, "vendor Request");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_VENDOR_REQUEST, Value) == 2, "vendor Value");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_VENDOR_REQUEST, Index) == 4, "vendor Index");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_VENDOR_REQUEST, Length) == 6, "vendor Length");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_VENDOR_REQUEST, Direction) == 8, "vendor Direction");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_VENDOR_REQUEST, Data) == 9, "vendor Data");

VYRUSB_STATIC_ASSERT(sizeof(VYRUSB_CONTROL_REQUEST) == 10, "control request record");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_CONTROL_REQUEST, Direction) == 0, "control Direction");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_CONTROL_REQUEST, Type) == 1, "control Type");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_CONTROL_REQUEST, Recipient) == 2, "control Recipient");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_CONTROL_REQUEST, Request) == 4, "control Request");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_CONTROL_REQUEST, Value) == 6, "control Value");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_CONTROL_REQUEST, Index) == 8, "control Index");

VYRUSB_STATIC_ASSERT(sizeof(VYRUSB_STRING_REQUEST) == 4, "string request record");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_STRING_REQUEST, Index) == 0, "string Index");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_STRING_REQUEST, LanguageId) == 2, "string LanguageId");

VYRUSB_STATIC_ASSERT(sizeof(VYRUSB_PIPE_INFO) == 20, "pipe record");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_PIPE_INFO, MaximumPacketSize) == 0, "pipe packet size");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_PIPE_INFO, EndpointAddress) == 2, "pipe endpoint");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_PIPE_INFO, Interval) == 3, "pipe interval");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_PIPE_INFO, PipeType) == 4, "pipe type");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_PIPE_INFO, PipeHandle) == 8, "pipe handle");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_PIPE_INFO, MaximumTransferSize) == 12, "pipe transfer size");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_PIPE_INFO, PipeFlags) == 16, "pipe flags");

VYRUSB_STATIC_ASSERT(sizeof(VYRUSB_INTERFACE_INFO) == 36, "interface record with one pipe");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_INTERFACE_INFO, Length) == 0, "interface Length");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_INTERFACE_INFO, InterfaceNumber) == 2, "interface number");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_INTERFACE_INFO, AlternateSetting) == 3, "setting");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_INTERFACE_INFO, Class) == 4, "interface Class");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_INTERFACE_INFO, SubClass) == 5, "interface SubClass");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_INTERFACE_INFO, Protocol) == 6, "interface Protocol");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_INTERFACE_INFO, InterfaceHandle) == 8, "interface handle");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_INTERFACE_INFO, NumberOfPipes) == 12, "pipe count");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_INTERFACE_INFO, Pipes) == 16, "pipe table");

VYRUSB_STATIC_ASSERT(sizeof(VYRUSB_PIPE_SELECTOR) == 8, "pipe selector");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_PIPE_SELECTOR, EndpointAddress) == 0, "selector address");
VYRUSB_STATIC_ASSERT(sizeof(VYRUSB_INTERFACE_SELECTOR) == 2, "interface selector");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_INTERFACE_SELECTOR, AlternateSetting) == 1, "setting");
VYRUSB_STATIC_ASSERT(sizeof(VYRUSB_DRIVER_VERSION) == 4, "version record");
VYRUSB_STATIC_ASSERT(offsetof(VYRUSB_DRIVER_VERSION, Minor) == 2, "version Minor");

#endif /* VYRUSB_IOCTL_H */
