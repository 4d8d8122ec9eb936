; Boot program B: the 448 bytes at offset 0x3E of a FAT12 or FAT16 boot sector.
;
; Starts MS-DOS 6.x from "IO      SYS" and "MSDOS   SYS", which may sit in any entries
; of the first root-directory sector (behind a volume label, say), by the 6.x protocol:
; the first three sectors of IO.SYS at 0070:0000. When the files are missing or a read
; fails: "Non-System disk or disk error", "Replace and press any key when ready", a key
; and INT 19h.
;
; Works from the BPB alone: FAT12 or FAT16, any cluster size, root size and hidden
; sectors (sector numbers are 32-bit and absolute; sectors are 512 bytes, as the BIOS
; reads them). The drive is the DL the BIOS passed; it replaces the BPB's drive byte,
; which our writers leave 0. On a hard disk (DL >= 80h) the BPB's sectors per track and
; heads are replaced by what INT 13h AH=08h reports, so neither this program nor the
; loader inside IO.SYS, which reads the same BPB, depends on the geometry the volume
; was written with. A floppy keeps the BPB geometry: AH=08h tells the drive's, not the
; medium's. Reads are CHS, one sector per call (no track crossing, and 0700..0CFF never
; crosses a 64 KiB DMA boundary), tried three times with a disk reset in between; CHS
; reaches the first 8 GB, where any FAT12/FAT16 volume that starts near the start of
; its disk keeps its root and IO.SYS. The IO.SYS entry must hold its first cluster;
; its first three sectors must be contiguous, as the copy of the system files lays them
; out. 8086 instructions only.
;
; Memory map (segment 0):
;   0500..053F  IO.SYS and MSDOS.SYS directory entries, where IO.SYS reads them
;   0700..08FF  first root-directory sector while the files are looked up
;   0700..0CFF  then the first three sectors of IO.SYS
;   7BF8..7BFF  hand-over stack
;   7C00..7DFF  this boot sector, BP = 7C00 throughout
;   7C3E..7C48  diskette parameter table (over code already run)
;
; Hand-over: JMP 0070:0000; DL = drive, CH = media byte, AX:BX = first data sector (AX
; high), SS:SP = 0000:7BF8 with 0078h, 0000h and the BIOS's INT 1Eh vector (offset,
; segment) on the stack, DS = ES = 0, INT 1Eh -> 0000:7C3E (a copy of the BIOS's table
; with head settle 0Fh and end of track = sectors per track), IO.SYS's entry at
; 0000:0500 and MSDOS.SYS's at 0000:0520, the BPB at 0000:7C0B with the drive byte set,
; the hard-disk geometry as the BIOS reports it, and the 16-bit sector count, when not
; 0, copied to the 32-bit field, which IO.SYS's loader reads.

        bits    16
        cpu     8086
        org     0x7C3E

%include "fat12/boot_loader.inc"


        FIND_AND_LOAD_IO_SYS 3

        mov     bx, [bp+DATA_START]
        mov     ax, [bp+DATA_START+2]
        mov     di, TABLE_6X
        mov     sp, bp
        mov     si, VECTOR_1E
        push    word [si+2]
        push    word [si]
        push    ds
        push    si
        mov     [si], di
        mov     [si+2], ds
        mov     si, sp
        lds     si, [si+4]              ; the BIOS's table
        mov     cx, 11
        rep     movsb
        push    es
        pop     ds
        mov     byte [di-11+9], 0x0F    ; head settle time
        mov     cl, [bp+BPB_SECTORS_PER_TRACK]
        mov     [di-11+4], cl           ; end of track
        mov     ch, [bp+BPB_MEDIA]
        mov     dl, [bp+BPB_DRIVE]
        jmp     0x0070:0x0000

invalid:
        mov     si, msgNoSystem
        xor     bx, bx                  ; page 0
        call    print
        cbw                             ; AL = 0 after print
        int     0x16
        int     0x19

print:
        lodsb
        test    al, al
        jz      .done
        mov     ah, 0x0E
        int     0x10
        jmp     print
.done:
        ret

; Reads CX sectors from absolute sector DX:AX to 0000:0700 on, one BIOS call each,
; three tries each.
read:
        mov     bx, LOAD_BUFFER
.next:
        mov     di, 3
.try:
        push    ax
        push    dx
        push    cx
        xchg    ax, cx
        xchg    ax, dx
        xor     dx, dx
        div     word [bp+BPB_SECTORS_PER_TRACK]
        xchg    ax, cx
        div     word [bp+BPB_SECTORS_PER_TRACK]
        inc     dx                      ; DL = sector, CX:AX = track
        xchg    cx, dx
        div     word [bp+BPB_HEADS]     ; AX = cylinder, DX = head
        mov     ch, al
        ror     ah, 1
        ror     ah, 1
        or      cl, ah
        mov     dh, dl
        mov     dl, [bp+BPB_DRIVE]
        mov     ax, 0x0201
        int     0x13
        jnc     .transferred
        xor     ax, ax                  ; reset the disk system before trying again
        int     0x13
        stc
.transferred:
        pop     cx
        pop     dx
        pop     ax
        jnc     .advance
        dec     di
        jnz     .try
        jmp     invalid
.advance:
        add     bh, 2
        inc     ax
        jnz     .sameHigh
        inc     dx
.sameHigh:
        loop    .next
        ret

names:          db      "IO      SYS", "MSDOS   SYS"
msgNoSystem:    db      13, 10, "Non-System disk or disk error"
                db      13, 10, "Replace and press any key when ready", 13, 10, 0

        times   448 - ($ - $$) db 0
