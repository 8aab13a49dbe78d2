; SPDX-License-Identifier: GPL-3.0-or-later
; Firmware for product 3: the guide camera.
; Before this image runs the device enumerates with idProduct 3; the program then brings
; it back as idProduct 2 with bcdDevice 0203h, which makes the driver number its camera
; link from 4, after the main cameras.

PRODUCT_ID  EQU 3
RENUM_PID   EQU 2
RENUM_BCD   EQU 0203h
FW_VERSION  EQU 0201h          ; BCD: major.minor

            INCLUDE "ezusb_core.a51"

; Endpoint set-up: EP1 IN interrupt for status, EP2 OUT bulk for commands, EP6 IN bulk for
; data; EP4 and EP8 are not used.
InitTable:  DW EP1INCFG
            DB 0B0h                 ; valid, interrupt
            DW EP2CFG
            DB 0A2h                 ; valid, OUT, bulk, 512-byte double buffer
            DW EP6CFG
            DB 0E2h                 ; valid, IN, bulk, 512-byte double buffer
            DW EP4CFG
            DB 00h
            DW EP8CFG
            DB 00h
            DW 0

            EVEN
ConfigDesc: DB 9, 2                 ; CONFIGURATION
            DB LOW(CONFIG_LEN), HIGH(CONFIG_LEN)
            DB 1, 1, 0              ; one interface, value 1, no string
            DB 80h, 250             ; bus-powered, 500 mA
            DB 9, 4, 0, 0, 3        ; INTERFACE 0, setting 0, three endpoints
            DB 0FFh, 0FFh, 0FFh, 0  ; vendor-specific, no string
            DB 7, 5, 81h, 3, 8, 0, 10   ; EP1 IN interrupt, 8 bytes, every 10 ms
            DB 7, 5, 02h, 2, 64, 0, 0   ; EP2 OUT bulk, 64 bytes
            DB 7, 5, 86h, 2, 64, 0, 0   ; EP6 IN bulk, 64 bytes
CONFIG_LEN  EQU $ - ConfigDesc

            EVEN
ProductString:
            USTR "USB Guide Camera"

InfoText:   DB "Korvath USB Guide Camera, firmware 2.01", 0
