; Master boot record code: the 440 bytes at the start of sector 0, before the disk
; signature and the partition table.
;
; Stand-in until the partition loader is in place: it reports that no system can be
; started and waits.

        bits    16
        org     0x7C00

start:
        cli
        xor     ax, ax
        mov     ds, ax
        mov     ss, ax
        mov     sp, 0x7C00
        sti
        cld
        mov     si, msg_missing
.print:
        lodsb
        test    al, al
        jz      .halt
        mov     ah, 0x0E
        mov     bx, 0x0007
        int     0x10
        jmp     .print
.halt:
        hlt
        jmp     .halt

msg_missing:    db      "Missing operating system", 0

        times   440 - ($ - $$) db 0
