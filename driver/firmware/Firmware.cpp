// SPDX-License-Identifier: GPL-3.0-or-later
// Chooses the firmware image by the device's product identifier.
#include "driver/firmware/Firmware.h"

const FIRMWARE_RECORD* FirmwareForProduct(USHORT productId) {
    switch (productId) {
        case 1:
            return VyrFirmwareProduct1;
        case 3:
            return VyrFirmwareProduct3;
        case 4:
            return VyrFirmwareProduct4;
        case 5:
            return VyrFirmwareProduct5;
        case 9:
            return VyrFirmwareProduct9;
        default:
            return nullptr;
    }
}
