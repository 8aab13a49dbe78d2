// SPDX-License-Identifier: GPL-3.0-or-later
// Power requests. The driver keeps no power policy: the bus driver below decides how the
// device follows system and device power changes.
#include "driver/Driver.h"

// DispatchPower: accepted and handed down with the same parameters; no completion routine, so
// the request is not touched once it is passed on. The remove lock is not taken: power
// requests may arrive during removal and must still reach the bus driver.
NTSTATUS DispatchPower(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    auto* extension = static_cast<PDEVICE_EXTENSION>(DeviceObject->DeviceExtension);

    Irp->IoStatus.Status = STATUS_SUCCESS;
    Irp->IoStatus.Information = 0;
    IoCopyCurrentIrpStackLocationToNext(Irp);
    PoStartNextPowerIrp(Irp);
    return PoCallDriver(extension->LowerDevice, Irp);
}
