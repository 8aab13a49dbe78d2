// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware images the driver loads into EZ-USB devices that start without a program.
// Each image is an array of FIRMWARE_RECORD (one Intel HEX record in fixed-size form) in the
// order the records are to be sent, closed by an end record (Type 1, Length 0, Address 0).
// The tables are generated at build time from the HEX files in this folder.
#pragma once

#include "driver/Kernel.h"

#pragma pack(push, 1)
typedef struct _FIRMWARE_RECORD {
    UCHAR Length;     // data bytes, 0 to 16
    UCHAR Reserved0;  // 0
    USHORT Address;   // load address in the microcontroller's memory
    UCHAR Type;       // 0 data; anything else ends the image
    UCHAR Data[16];   // bytes beyond Length are 0
    UCHAR Reserved1;  // 0
} FIRMWARE_RECORD;
#pragma pack(pop)

static_assert(sizeof(FIRMWARE_RECORD) == 22, "FIRMWARE_RECORD is a fixed 22-byte layout");

// The generated tables are constant data, initialised without any code at load time.
#if defined(__cplusplus) && __cplusplus >= 202002L
#define VYR_FIRMWARE_TABLE constinit
#else
#define VYR_FIRMWARE_TABLE
#endif

extern const FIRMWARE_RECORD VyrFirmwareProduct1[];
extern const FIRMWARE_RECORD VyrFirmwareProduct3[];
extern const FIRMWARE_RECORD VyrFirmwareProduct4[];
extern const FIRMWARE_RECORD VyrFirmwareProduct5[];
extern const FIRMWARE_RECORD VyrFirmwareProduct9[];

// The image for a device with this idProduct; null when the product needs none.
const FIRMWARE_RECORD* FirmwareForProduct(USHORT productId);
