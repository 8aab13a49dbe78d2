# SPDX-License-Identifier: GPL-3.0-or-later
# The driver's sources and kernel compile options, shared by the host build (driver/) and
# the Windows image (driver/windows/), so that both always build the same driver.
set(VYR_DRIVER_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VYR_DRIVER_SOURCES
    ${VYR_DRIVER_DIR}/DriverEntry.cpp
    ${VYR_DRIVER_DIR}/Pnp.cpp
    ${VYR_DRIVER_DIR}/Power.cpp
    ${VYR_DRIVER_DIR}/DeviceControl.cpp
    ${VYR_DRIVER_DIR}/UrbSubmit.cpp
    ${VYR_DRIVER_DIR}/UsbConfig.cpp
    ${VYR_DRIVER_DIR}/UsbTransfers.cpp
    ${VYR_DRIVER_DIR}/EzUsb.cpp)

# The kernel's C++ subset: no exceptions, no run-time type information, no thread-safe
# statics (they need the C++ runtime), no stack protector (it needs a user-mode runtime).
set(VYR_KERNEL_CXX_OPTIONS -fno-exceptions -fno-rtti -fno-threadsafe-statics
                           -fno-stack-protector)
