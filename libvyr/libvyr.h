// SPDX-License-Identifier: GPL-3.0-or-later
/* libvyr: the camera library.
 *
 * Every operation returns an int: 0 on success, any other value on failure. Handles are
 * CameraHandle values; -1 means none. Texts are zero-terminated and written into caller
 * buffers of the sizes given below. Temperatures are degrees Celsius.
 *
 * Every operation may be called from several threads at once.
 */
#ifndef LIBVYR_LIBVYR_H
#define LIBVYR_LIBVYR_H

#ifdef __cplusplus
extern "C" {
#endif

typedef int CameraHandle;

#define VYR_NO_HANDLE (-1)

/* Device codes for scanning and connecting. */
#define VYR_DEVICE_CAMERA 0x0100
#define VYR_DEVICE_GPS 0x0F02
#define VYR_DEVICE_FOCUSER 0x0600
#define VYR_DEVICE_FILTER_WHEEL 0x0700

/* Caller buffer sizes, in bytes including the terminating zero. */
#define VYR_DEVICE_NAME_SIZE 260
#define VYR_DEVICE_DESCRIPTION_SIZE 260
#define VYR_LIBRARY_VERSION_SIZE 100
#define VYR_MODEL_NAME_SIZE 31
#define VYR_SERIAL_TEXT_SIZE 31
#define VYR_MODE_NAME_SIZE 32
#define VYR_FULL_MODEL_NAME_SIZE 260
#define VYR_SCAN_FAILURE_SIZE 260
#define VYR_FILTER_NAME_SIZE 64

/* Camera status word of VYRReadCameraState. */
#define VYR_STATE_MASK 0x3u
#define VYR_STATE_IDLE 0u
#define VYR_STATE_WAITING_FOR_TRIGGER 1u
#define VYR_STATE_EXPOSING 2u
#define VYR_STATE_READING 3u
#define VYR_STATE_DATA_READY 0x80000000u
#define VYR_STATE_UNKNOWN 0xFFFFFFFFu

/* Values of VYRDriveShutter. */
#define VYR_SHUTTER_CLOSE 0
#define VYR_SHUTTER_OPEN 1
#define VYR_TRIGGER_LOW 2
#define VYR_TRIGGER_HIGH 4
#define VYR_EXPOSURE_CONTROL_LOW 10
#define VYR_EXPOSURE_CONTROL_HIGH 12

/* Temperature channels of VYRMeasureTemperature. */
#define VYR_TEMPERATURE_SENSOR 0
#define VYR_TEMPERATURE_BASE 1

/* Log level mask of VYRSetLogOutput: failing calls, calls that change the device, queries. */
#define VYR_LOG_ERRORS 1
#define VYR_LOG_CHANGES 2
#define VYR_LOG_QUERIES 4
#define VYR_LOG_ALL 7

/* Results other than 0. */
#define VYR_ERROR_HANDLE 1      /* unknown, closed or -1 handle, or the wrong kind of device */
#define VYR_ERROR_ARGUMENT 2    /* null pointer, short buffer, value out of range */
#define VYR_ERROR_STATE 3       /* not possible in the camera's current state */
#define VYR_ERROR_UNSUPPORTED 4 /* the model lacks the feature */
#define VYR_ERROR_DEVICE 5      /* the device failed (or a simulated fault) */
#define VYR_ERROR_NOT_FOUND 6   /* no such device */
#define VYR_ERROR_BUSY 7        /* the device is already connected */
#define VYR_ERROR_ABORTED 8     /* a waiting read was ended by an abort or a disconnect */
#define VYR_ERROR_FILE 9        /* the log file cannot be opened */

/* Channel 1 of a camera without a base sensor succeeds with this value. */
#define VYR_NO_BASE_TEMPERATURE (-200.0)

/* Connection and device scan. */
int VYRConnectDevice(CameraHandle* handle, const char* name, int deviceCode);
int VYRDisconnectDevice(CameraHandle handle);
int VYRBeginDeviceScan(int deviceCode);
int VYRFirstScannedDevice(int* deviceCode, char* name, char* description);
int VYRNextScannedDevice(int* deviceCode, char* name, char* description);
int VYREndDeviceScan(void);
/* Why the last scan could not reach a camera server ("" when it reached every one), e.g.
 * "INDI server 10.0.0.5:7624 not reachable: Connection refused". The scan still lists what
 * the other sources offer. */
int VYRReadScanFailure(char* text);
/* Ends a VYRBeginDeviceScan running on another thread as soon as it can: its waits for a
 * server's answer end at once and it lists what the other sources offer, with the failure text
 * "... not reachable: the scan was cancelled". A connection attempt to a host that does not
 * answer at all still takes up to its timeout. */
int VYRCancelDeviceScan(void);
/* Disconnects every device still connected and ends the connections to camera servers; the
 * program's last call. The library may be used again afterwards. The last VYRDisconnectDevice
 * also ends the server connections. */
int VYRCloseLibrary(void);

/* Identity and geometry. Areas are sensor pixels; right and bottom are exclusive. */
int VYRReadLibraryVersion(char* text);
int VYRReadModelName(CameraHandle handle, char* text);     /* cut to VYR_MODEL_NAME_SIZE - 1 */
int VYRReadFullModelName(CameraHandle handle, char* text); /* never cut */
int VYRReadSerialText(CameraHandle handle, char* text);
int VYRReadFullArea(CameraHandle handle, int* left, int* top, int* right, int* bottom);
int VYRReadImagingArea(CameraHandle handle, int* left, int* top, int* right, int* bottom);

/* Readout modes and capabilities. */
int VYRReadModeName(CameraHandle handle, int index, char* text);
int VYRReadModeIndex(CameraHandle handle, int* index);
int VYRSelectMode(CameraHandle handle, int index);
int VYRCheckVideoSupport(CameraHandle handle); /* 0: video offered */

/* Exposure set-up. rate 0 switches TDI off; VYRSetTDI(h, 0, 0) returning 0 means TDI is offered. */
int VYRSetTDI(CameraHandle handle, int rate, int reserved);
int VYRSetDarkMode(CameraHandle handle, int dark);
int VYRDriveShutter(CameraHandle handle, int value);
int VYRSetFlushCount(CameraHandle handle, int count);
int VYRSetBinX(CameraHandle handle, int factor);
int VYRSetBinY(CameraHandle handle, int factor);
/* left and top are unbinned sensor pixels; right - left and bottom - top are the size of the
 * delivered image in binned pixels. The covered sensor area must lie inside the full area. */
int VYRSetReadoutWindow(CameraHandle handle, int left, int top, int right, int bottom);
int VYRSetExposureMs(CameraHandle handle, int milliseconds);

/* Exposure and readout. */
int VYRStartExposure(CameraHandle handle);
int VYRStartVideo(CameraHandle handle);
int VYRReadCameraState(CameraHandle handle, unsigned int* status);
int VYRReadTimeLeft(CameraHandle handle, int* milliseconds);
int VYRReadImageRow(CameraHandle handle, unsigned short* row, int width);
int VYRReadVideoFrame(CameraHandle handle, unsigned short* buffer, int sizeBytes);
int VYRAbortExposure(CameraHandle handle);
int VYRFinishExposure(CameraHandle handle);
int VYRFireTrigger(CameraHandle handle);
int VYRSetIdleFlushing(CameraHandle handle, int on);

/* Cooler. */
int VYRSetCoolerTarget(CameraHandle handle, double setPoint);
int VYRMeasureTemperature(CameraHandle handle, int channel, double* value);
int VYRReadCoolerDuty(CameraHandle handle, double* percent);
/* The value at which the camera's pixels clip (its full well through the gain, or the largest
 * value of its sample size). */
int VYRReadSaturationLevel(CameraHandle handle, int* level);

/* Filter wheel (VYR_DEVICE_FILTER_WHEEL). Slots count from 1. A move returns at once; the
 * wheel reports moving (1) until it is there. */
int VYRReadFilterSlotCount(CameraHandle handle, int* count);
int VYRReadFilterName(CameraHandle handle, int slot, char* text);
int VYRMoveFilterSlot(CameraHandle handle, int slot);
int VYRReadFilterSlot(CameraHandle handle, int* slot, int* moving);

/* Focuser (VYR_DEVICE_FOCUSER). Positions are steps within the limits; a relative move of
 * positive steps goes outward. Moves return at once; the focuser reports moving (1) until
 * it stops. Temperature: VYR_ERROR_UNSUPPORTED when the focuser has no sensor. */
int VYRReadFocuserLimits(CameraHandle handle, int* minimum, int* maximum);
int VYRReadFocuserPosition(CameraHandle handle, int* position, int* moving);
int VYRMoveFocuserTo(CameraHandle handle, int position);
int VYRMoveFocuserBy(CameraHandle handle, int steps);
int VYRMeasureFocuserTemperature(CameraHandle handle, double* value);

/* Raw endpoint transfer: *length is the number of bytes to send (OUT endpoints) or the buffer
 * size (IN endpoints, bit 7 set); on return it holds the bytes moved. */
int VYRPipeTransfer(CameraHandle handle, int endpoint, unsigned char* buffer, int* length);

/* Library log: a file path and level mask 7 switch it on; (NULL, 0) switches it off. */
int VYRSetLogOutput(const char* path, int levelMask);

#ifdef __cplusplus
}
#endif

#endif /* LIBVYR_LIBVYR_H */
