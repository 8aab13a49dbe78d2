// SPDX-License-Identifier: GPL-3.0-or-later
/* Control of libvyr's simulated backend, for tests and for users without hardware.
 *
 * The simulation is configured by text of "key = value" lines ('#' starts a comment).
 * At the first library call the file named by the environment variable VYR_SIM_CONFIG is
 * read, if set; VYRSimConfigure replaces the configuration at any time (open handles keep
 * the camera model they were opened with, faults apply at once).
 *
 * Keys (the full list and the default models are in libvyr/README.md):
 *   cameras = vyrcam0, vyrcam1     names listed by the camera scan, in order
 *   <name>.model = KX-4096 | KX-1024 | LB-512 | ...   model of that device
 *   <name>.size = WxH              imaging area override, e.g. 64x48 for fast tests
 *   seed = N                       seed of the star field and the noise
 *   ambient = 20.0                 ambient temperature in degrees Celsius
 *   gps = locked | unlocked | absent
 *   fault.connect = <name>         connecting that device fails
 *   fault.read_row = N             VYRReadImageRow of row N (0-based) of every frame fails
 *   fault.temperature = 1          VYRMeasureTemperature fails
 *   fault.setpoint = 1             VYRSetCoolerTarget fails
 *   fault.status = allones         VYRReadCameraState reports VYR_STATE_UNKNOWN
 *   fault.gps = 1                  every GPS pipe transfer fails
 * Further keys:
 *   <name>.row_us = N              time per delivered row in microseconds (0: instant readout)
 *   cooler.rate = 0.5              cooler slew in degrees per second (large values settle at once)
 *   fault.duty = 1                 VYRReadCoolerDuty fails
 *   fault.start = 1                VYRStartExposure fails
 *   wheels = vyrfil0               filter wheels: <name>.slots, .names, .move_ms
 *   focusers = vyrfoc0             focusers: <name>.camera, .max, .position, .best,
 *                                  .steps_per_pixel, .backlash, .speed, .temperature, .drift,
 *                                  .steps_per_degree, .thermometer
 * The file must be a regular file of at most 1 MiB; a refused or unparsable one leaves the
 * defaults in force and the library's log says why.
 */
#ifndef LIBVYR_VYRSIM_H
#define LIBVYR_VYRSIM_H

#ifdef __cplusplus
extern "C" {
#endif

/* Replaces the simulation's configuration with the given text (NULL: the defaults).
 * Returns 0, or non-zero when a line cannot be parsed (nothing is changed then). */
int VYRSimConfigure(const char* configText);

#ifdef __cplusplus
}
#endif

#endif /* LIBVYR_VYRSIM_H */
