; SPDX-License-Identifier: GPL-3.0-or-later
; Common part of our EZ-USB FX2 device programs.
;
; A product file sets PRODUCT_ID, RENUM_PID, RENUM_BCD and FW_VERSION, includes this file
; and then supplies InitTable, ConfigDesc, ProductString and InfoText.
;
; What the program does: it runs the CPU at 48 MHz, writes the product's endpoint set-up,
; drops off the bus and comes back with RENUM set, so that from then on it answers the
; device requests itself from the descriptors of the product file (the device shows up
; again with idProduct RENUM_PID). Standard requests it does not support and unknown
; vendor requests are stalled. No interrupts are used: the main loop polls SUDAV.

; ---- EZ-USB FX2 registers (external data space) ---------------------------------------
CPUCS       EQU 0E600h      ; CPU control: clock speed
EP1OUTCFG   EQU 0E610h
EP1INCFG    EQU 0E611h
EP2CFG      EQU 0E612h
EP4CFG      EQU 0E613h
EP6CFG      EQU 0E614h
EP8CFG      EQU 0E615h
USBIRQ      EQU 0E65Dh      ; bit 0 SUDAV: a setup packet is in SETUPDAT; write 1 to clear
USBCS       EQU 0E680h      ; bit 3 DISCON, bit 1 RENUM
EP0BCH      EQU 0E68Ah
EP0BCL      EQU 0E68Bh      ; writing it arms endpoint 0 IN with that many bytes
EP0CS       EQU 0E6A0h      ; bit 7 HSNAK (write 1 to finish the status stage), bit 0 STALL
SUDPTRH     EQU 0E6B3h
SUDPTRL     EQU 0E6B4h      ; writing it sends the descriptor at SUDPTRH:SUDPTRL
SUDPTRCTL   EQU 0E6B5h      ; bit 0 SDPAUTO: the core sends SUDPTR descriptors by itself
SETUPDAT    EQU 0E6B8h      ; the eight bytes of the setup packet
EP0BUF      EQU 0E740h      ; 64-byte endpoint 0 buffer

; ---- USB constants ----------------------------------------------------------------------
VENDOR_ID   EQU 0A9C5h      ; the maker's vendor identifier (the driver does not look at it)
VR_VERSION  EQU 0B0h        ; vendor request: firmware version and product, 4 bytes
VR_INFO     EQU 0B1h        ; vendor request: identification text, ASCII
STRING_COUNT EQU 3          ; language list, manufacturer, product

; ---- internal RAM -----------------------------------------------------------------------
Config      EQU 30h         ; configuration value set by the host, 0 or 1
AltSet      EQU 31h         ; alternate setting of interface 0

            ORG 0000h
            LJMP Start              ; reset vector; the interrupt vectors stay unused

            ORG 0080h
Start:      MOV SP,#5Fh             ; stack above the variables
            MOV Config,#0
            MOV AltSet,#0
            MOV DPTR,#CPUCS
            MOV A,#10h              ; CLKSPD 48 MHz, CLKOUT off
            MOVX @DPTR,A
            LCALL RunInitTable
            MOV DPTR,#SUDPTRCTL
            MOV A,#01h
            MOVX @DPTR,A
            ; Leave the bus and come back as the device described in this image; with
            ; RENUM set, the requests come to this program instead of the core.
            MOV DPTR,#USBCS
            MOV A,#0Ah              ; DISCON | RENUM
            MOVX @DPTR,A
            LCALL Wait
            MOV DPTR,#USBCS
            MOV A,#02h              ; RENUM, connected
            MOVX @DPTR,A

MainLoop:   MOV DPTR,#USBIRQ
            MOVX A,@DPTR
            JNB ACC.0,MainLoop      ; no setup packet yet
            MOV A,#01h
            MOVX @DPTR,A            ; clear SUDAV
            LCALL Setup
            SJMP MainLoop

; Writes the product's register table: entries of a register address (DW) and a value
; (DB), closed by address 0.
RunInitTable:
            MOV R2,#HIGH(InitTable)
            MOV R3,#LOW(InitTable)
InitNext:   LCALL TableByte
            MOV R4,A                ; register, high byte
            LCALL TableByte
            MOV R5,A                ; register, low byte
            ORL A,R4
            JZ InitDone
            LCALL TableByte         ; value
            MOV DPH,R4
            MOV DPL,R5
            MOVX @DPTR,A
            SJMP InitNext
InitDone:   RET

; A = the code byte at R2:R3; R2:R3 moves on by one. Uses DPTR.
TableByte:  MOV DPH,R2
            MOV DPL,R3
            CLR A
            MOVC A,@A+DPTR
            INC DPTR
            MOV R2,DPH
            MOV R3,DPL
            RET

; Long enough (some tens of milliseconds) for the host to notice the detach.
Wait:       MOV R5,#8
Wait1:      MOV R6,#0
Wait2:      MOV R7,#0
Wait3:      DJNZ R7,Wait3
            DJNZ R6,Wait2
            DJNZ R5,Wait1
            RET

; One control request from SETUPDAT. Standard requests go through StdTable by bRequest;
; the only vendor requests are device-to-host ones addressed to the device.
Setup:      MOV DPTR,#SETUPDAT
            MOVX A,@DPTR            ; bmRequestType
            MOV R7,A
            ANL A,#60h
            JZ Standard
            MOV A,R7
            CJNE A,#0C0h,SetupStall
            LJMP Vendor
SetupStall: LJMP Stall

Standard:   INC DPTR                ; bRequest
            MOVX A,@DPTR
            CLR C
            SUBB A,#12
            JNC SetupStall          ; beyond SET_INTERFACE
            MOVX A,@DPTR
            MOV B,#3                ; one LJMP per entry
            MUL AB
            MOV DPTR,#StdTable
            JMP @A+DPTR

StdTable:   LJMP GetStatus          ; 0 GET_STATUS
            LJMP Ack                ; 1 CLEAR_FEATURE: nothing to clear
            LJMP Stall              ; 2
            LJMP Ack                ; 3 SET_FEATURE: accepted, no effect
            LJMP Stall              ; 4
            LJMP Ack                ; 5 SET_ADDRESS: done by the core
            LJMP GetDescriptor      ; 6 GET_DESCRIPTOR
            LJMP Stall              ; 7 SET_DESCRIPTOR
            LJMP GetConfiguration   ; 8
            LJMP SetConfiguration   ; 9
            LJMP GetInterface       ; 10
            LJMP SetInterface       ; 11

GetStatus:  MOV DPTR,#EP0BUF
            CLR A                   ; bus-powered, no remote wake-up, no halted endpoint
            MOVX @DPTR,A
            INC DPTR
            MOVX @DPTR,A
            MOV R7,#2
            SJMP SendEp0

GetConfiguration:
            MOV A,Config
            SJMP SendByte

GetInterface:
            MOV A,AltSet
SendByte:   MOV DPTR,#EP0BUF
            MOVX @DPTR,A
            MOV R7,#1
            SJMP SendEp0

SetConfiguration:
            MOV DPTR,#SETUPDAT+2
            MOVX A,@DPTR            ; wValue, low byte
            MOV R7,A
            ADD A,#0FEh
            JC Stall                ; only configurations 0 and 1 exist
            MOV Config,R7
            MOV AltSet,#0
            SJMP Ack

SetInterface:
            MOV DPTR,#SETUPDAT+2
            MOVX A,@DPTR            ; alternate setting
            JNZ Stall               ; interface 0 has setting 0 only
            MOV AltSet,A
            SJMP Ack

; Arms endpoint 0 with R7 bytes of EP0BUF, never more than the host's wLength, and acks.
SendEp0:    MOV DPTR,#SETUPDAT+7
            MOVX A,@DPTR            ; wLength, high byte
            JNZ SendArm
            MOV DPTR,#SETUPDAT+6
            MOVX A,@DPTR            ; wLength, low byte
            CLR C
            SUBB A,R7
            JNC SendArm
            MOVX A,@DPTR
            MOV R7,A
SendArm:    MOV DPTR,#EP0BCH
            CLR A
            MOVX @DPTR,A
            MOV DPTR,#EP0BCL
            MOV A,R7
            MOVX @DPTR,A
            ; fall through

; Lets the core finish the status stage.
Ack:        MOV DPTR,#EP0CS
            MOVX A,@DPTR
            ORL A,#80h              ; HSNAK
            MOVX @DPTR,A
            RET

Stall:      MOV DPTR,#EP0CS
            MOVX A,@DPTR
            ORL A,#81h              ; HSNAK | STALL
            MOVX @DPTR,A
            RET

; Device, configuration (with everything below it) and string descriptors; the core sends
; them from SUDPTR, which takes word-aligned addresses only.
GetDescriptor:
            MOV DPTR,#SETUPDAT+3
            MOVX A,@DPTR            ; descriptor type
            CJNE A,#1,NotDevice
            MOV DPTR,#DeviceDesc
            SJMP SendDesc
NotDevice:  CJNE A,#2,NotConfig
            MOV DPTR,#ConfigDesc
            SJMP SendDesc
NotConfig:  CJNE A,#3,Stall
            MOV DPTR,#SETUPDAT+2
            MOVX A,@DPTR            ; string index
            MOV R7,A
            ADD A,#(100h - STRING_COUNT)
            JC Stall                ; no such string
            MOV A,R7
            ADD A,R7                ; two bytes per StringTable entry
            MOV R7,A
            MOV DPTR,#StringTable
            MOVC A,@A+DPTR          ; address, high byte
            XCH A,R7
            INC A
            MOVC A,@A+DPTR          ; address, low byte
            MOV DPL,A
            MOV DPH,R7
SendDesc:   MOV R6,DPH
            MOV R7,DPL
            MOV DPTR,#SUDPTRH
            MOV A,R6
            MOVX @DPTR,A
            INC DPTR                ; SUDPTRL: writing it starts the transfer
            MOV A,R7
            MOVX @DPTR,A
            SJMP Ack

; VR_VERSION answers the version (BCD, low byte first) and the product identifier this
; image was built for; VR_INFO the ASCII identification text.
Vendor:     MOV DPTR,#SETUPDAT+1
            MOVX A,@DPTR            ; bRequest
            CJNE A,#VR_VERSION,NotVersion
            MOV DPTR,#EP0BUF
            MOV A,#LOW(FW_VERSION)
            MOVX @DPTR,A
            INC DPTR
            MOV A,#HIGH(FW_VERSION)
            MOVX @DPTR,A
            INC DPTR
            MOV A,#LOW(PRODUCT_ID)
            MOVX @DPTR,A
            INC DPTR
            MOV A,#HIGH(PRODUCT_ID)
            MOVX @DPTR,A
            MOV R7,#4
            LJMP SendEp0
NotVersion: CJNE A,#VR_INFO,VendorStall
            MOV R2,#HIGH(InfoText)
            MOV R3,#LOW(InfoText)
            MOV R7,#0               ; bytes copied
InfoCopy:   LCALL TableByte
            JZ InfoDone             ; the text ends with a zero byte
            MOV R4,A
            MOV A,R7
            ADD A,#LOW(EP0BUF)      ; EP0BUF does not cross a 256-byte page
            MOV DPL,A
            MOV DPH,#HIGH(EP0BUF)
            MOV A,R4
            MOVX @DPTR,A
            INC R7
            CJNE R7,#64,InfoCopy
InfoDone:   LJMP SendEp0
VendorStall:
            LJMP Stall

; ---- descriptors shared by every product ------------------------------------------------
            EVEN
DeviceDesc: DB 18, 1                ; bLength, DEVICE
            DB 10h, 01h             ; bcdUSB 1.10: full speed only
            DB 0FFh, 0FFh, 0FFh     ; vendor-specific class, subclass, protocol
            DB 64                   ; bMaxPacketSize0
            DB LOW(VENDOR_ID), HIGH(VENDOR_ID)
            DB LOW(RENUM_PID), HIGH(RENUM_PID)
            DB LOW(RENUM_BCD), HIGH(RENUM_BCD)
            DB 1, 2, 0              ; iManufacturer, iProduct, no serial number
            DB 1                    ; one configuration

StringTable:
            DW LanguageString, ManufacturerString, ProductString

            EVEN
LanguageString:
            DB 4, 3, 09h, 04h       ; English (United States)
            EVEN
ManufacturerString:
            USTR "Korvath"
