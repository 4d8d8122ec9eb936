; A boot sector for the boot tests that reports what it was started with, on the debug
; console (port E9h), as one line:
;   VECTOR ssss:oooo DL=dd DS:SI=ssss:oooo BP=oooo AT=xx xx ... (the 16 bytes at DS:SI)
; then ends the emulator through the exit device at port F4h. Booted as a floppy it
; tells the INT 1Eh vector the BIOS set up, which the loaders must pass on to IO.SYS;
; as a partition's boot sector it shows what the master boot record hands over.

        bits    16
        cpu     8086
        org     0x7C00

start:
        cli
        mov     [cs:savedDs], ds
        mov     [cs:savedSi], si
        mov     [cs:savedBp], bp
        mov     [cs:savedDx], dx
        xor     ax, ax
        mov     ds, ax
        mov     ss, ax
        mov     sp, 0x7C00
        cld
        mov     si, msgVector
        call    print
        mov     ax, [0x1E*4+2]
        call    printHex
        mov     al, ':'
        out     0xE9, al
        mov     ax, [0x1E*4]
        call    printHex
        mov     si, msgDrive
        call    print
        mov     al, [savedDx]
        call    printByte
        mov     si, msgPointer
        call    print
        mov     ax, [savedDs]
        call    printHex
        mov     al, ':'
        out     0xE9, al
        mov     ax, [savedSi]
        call    printHex
        mov     si, msgBp
        call    print
        mov     ax, [savedBp]
        call    printHex
        mov     si, msgAt
        call    print
        push    ds
        lds     si, [savedSi]           ; savedSi, then savedDs
        mov     cx, 16
.byte:
        lodsb
        mov     ah, al
        mov     al, ' '
        out     0xE9, al
        mov     al, ah
        push    cx
        call    printByte
        pop     cx
        loop    .byte
        pop     ds
        mov     si, msgNewLine
        call    print
        xor     al, al
        out     0xF4, al
.halt:
        hlt
        jmp     .halt

print:
        lodsb
        test    al, al
        jz      .done
        out     0xE9, al
        jmp     print
.done:
        ret

; AX as four hex digits; printByte: AL as two.
printHex:
        push    ax
        mov     al, ah
        call    printByte
        pop     ax
printByte:
        mov     ah, al
        mov     cl, 4
        shr     al, cl
        call    .digit
        mov     al, ah
        and     al, 0x0F
.digit:
        add     al, '0'
        cmp     al, '9'
        jbe     .put
        add     al, 'A' - '9' - 1
.put:
        out     0xE9, al
        ret

savedSi:        dw      0
savedDs:        dw      0
savedBp:        dw      0
savedDx:        dw      0
msgVector:      db      "VECTOR ", 0
msgDrive:       db      " DL=", 0
msgPointer:     db      " DS:SI=", 0
msgBp:          db      " BP=", 0
msgAt:          db      " AT=", 0
msgNewLine:     db      13, 10, 0

        times   510 - ($ - $$) db 0
        db      0x55, 0xAA
