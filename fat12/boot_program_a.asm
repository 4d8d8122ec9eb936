; Boot program of a plain floppy: the 448 bytes at offset 0x3E of the boot sector.
;
; The BIOS loads the boot sector at 0000:7C00 and jumps to it; the jump at offset 0
; lands here. This program finds no system to start: it prints the not-a-system-disk
; message, waits for a key and asks the BIOS to boot again (INT 19h).
;
; Memory: code and strings at 0000:7C3E..7DFD; stack below 7C00.

        bits    16
        org     0x7C3E

start:
        cli
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, 0x7C00
        sti
        cld

        mov     si, msg_invalid
        call    print
        mov     si, msg_replace
        call    print

        xor     ah, ah              ; wait for a key
        int     0x16
        int     0x19                ; boot again
.halt:
        hlt
        jmp     .halt

; Prints the zero-terminated string at DS:SI through the BIOS teletype.
print:
        lodsb
        test    al, al
        jz      .done
        mov     ah, 0x0E
        mov     bx, 0x0007
        int     0x10
        jmp     print
.done:
        ret

msg_invalid:    db      13, 10, "Invalid system disk", 0
msg_replace:    db      13, 10, "Replace the disk, and then press any key", 13, 10, 0

        times   448 - ($ - $$) db 0
