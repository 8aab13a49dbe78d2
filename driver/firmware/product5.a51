; SPDX-License-Identifier: GPL-3.0-or-later
; Firmware for product 5: the filter wheel.
; Before this image runs the device enumerates with idProduct 5; the program then brings
; it back as idProduct 7 with bcdDevice 0100h.

PRODUCT_ID  EQU 5
RENUM_PID   EQU 7
RENUM_BCD   EQU 0100h
FW_VERSION  EQU 0102h          ; BCD: major.minor

            INCLUDE "ezusb_core.a51"

; Endpoint set-up: EP1 OUT and EP1 IN bulk for commands and replies; the large endpoints
; are not used.
InitTable:  DW EP1OUTCFG
            DB 0A0h                 ; valid, bulk
            DW EP1INCFG
            DB 0A0h                 ; valid, bulk
            DW EP2CFG
            DB 00h
            DW EP4CFG
            DB 00h
            DW EP6CFG
            DB 00h
            DW EP8CFG
            DB 00h
            DW 0

            EVEN
ConfigDesc: DB 9, 2                 ; CONFIGURATION
            DB LOW(CONFIG_LEN), HIGH(CONFIG_LEN)
            DB 1, 1, 0              ; one interface, value 1, no string
            DB 80h, 50              ; bus-powered, 100 mA
            DB 9, 4, 0, 0, 2        ; INTERFACE 0, setting 0, two endpoints
            DB 0FFh, 0FFh, 0FFh, 0  ; vendor-specific, no string
            DB 7, 5, 01h, 2, 64, 0, 0   ; EP1 OUT bulk, 64 bytes
            DB 7, 5, 81h, 2, 64, 0, 0   ; EP1 IN bulk, 64 bytes
CONFIG_LEN  EQU $ - ConfigDesc

            EVEN
ProductString:
            USTR "USB Filter Wheel"

InfoText:   DB "Korvath USB Filter Wheel, firmware 1.02", 0
