; Boot program A: the 448 bytes at offset 0x3E of a FAT12 or FAT16 boot sector.
;
; Starts MS-DOS 7.x and MS-DOS 6.x from "IO      SYS" and "MSDOS   SYS", which may sit
; in any entries of the first root-directory sector (behind a volume label, say). The
; first four sectors of IO.SYS are loaded to 0000:0700; a 7.x IO.SYS ("MZ" at offset 0
; and "BJ" at offset 200h) is entered by the 7.x protocol, any other by the 6.x one.
; Without the files: "Invalid system disk"; when a read fails: "Disk I/O error"; then
; "Replace the disk, and then press any key", a key and INT 19h.
;
; Works from the BPB alone: FAT12 or FAT16, any cluster size, root size and hidden
; sectors (sector numbers are 32-bit and absolute; sectors are 512 bytes, as the BIOS
; reads them). The drive is the DL the BIOS passed; it replaces the BPB's drive byte,
; which our writers leave 0. On a hard disk (DL >= 80h) the BPB's sectors per track and
; heads are replaced by what INT 13h AH=08h reports, so neither this program nor the
; loader inside IO.SYS, which reads the same BPB, depends on the geometry the volume
; was written with. A floppy keeps the BPB geometry: AH=08h tells the drive's, not the
; medium's. Reads are CHS, one sector per call (no track crossing, and 0700..0EFF never
; crosses a 64 KiB DMA boundary); CHS reaches the first 8 GB, where any FAT12/FAT16
; volume that starts near the start of its disk keeps its root and IO.SYS. The IO.SYS
; entry must hold its first cluster; its first four sectors must be contiguous, as the
; copy of the system files lays them out. 8086 instructions only.
;
; Memory map (segment 0):
;   0500..053F  IO.SYS and MSDOS.SYS directory entries, where the 6.x IO.SYS reads them
;   0522..052C  diskette parameter table of the 7.x hand-over (over the MSDOS.SYS
;               entry, which 7.x does not read)
;   0700..08FF  first root-directory sector while the files are looked up
;   0700..0EFF  then the first four sectors of IO.SYS
;   7BF4..7BFF  hand-over stack; dword 7BFC = first data sector ([BP-4])
;   7C00..7DFF  this boot sector, BP = 7C00 throughout
;   7C3E..7C48  diskette parameter table of the 6.x hand-over (over code already run)
;
; 7.x hand-over: JMP 0070:0200; BP = 7C00, SS:SP = 0000:7BF4 with 0078h, 0000h and the
; BIOS's INT 1Eh vector (offset, segment) on the stack, dword [BP-4] = first data
; sector, SI:DI = first cluster of IO.SYS (SI = 0), DS = ES = 0, INT 1Eh -> 0000:0522 (a copy of
; the BIOS's table with head settle 0Fh and end of track = sectors per track).
; 6.x hand-over: JMP 0070:0000; DL = drive, CH = media byte, AX:BX = first data sector
; (AX high), SS:SP = 0000:7BF8 with 0078h, 0000h and the BIOS's INT 1Eh vector on the
; stack, DS = ES = 0, INT 1Eh -> 0000:7C3E (the same patched copy), IO.SYS's entry at
; 0000:0500 and MSDOS.SYS's at 0000:0520.
; Both: the BPB at 0000:7C0B with the drive byte set, the hard-disk geometry as the BIOS
; reports it, and the 16-bit sector count, when not 0, copied to the 32-bit field, which
; the 6.x loader reads.

        bits    16
        cpu     8086
        org     0x7C3E

%include "fat12/boot_loader.inc"

TABLE_7X                equ     0x0522

        FIND_AND_LOAD_IO_SYS 4

        mov     bx, [bp+DATA_START]
        mov     dx, [bp+DATA_START+2]   ; kept in DX: the hand-over stack covers [BP-4]
        mov     di, TABLE_7X            ; SP is 7BFC already
        cmp     word [LOAD_BUFFER], 'MZ'
        jne     .protocol6x
        cmp     word [LOAD_BUFFER+0x200], 'BJ'
        je      .handOver
.protocol6x:
        mov     di, TABLE_6X
        mov     sp, bp
        mov     [enter+2], cl           ; CX is 0 after a read: entry 0070:0000
.handOver:
        xchg    ax, di                  ; AX = the table to hand over
        mov     di, VECTOR_1E
        lds     si, [di]                ; the BIOS's table
        push    ds
        push    si
        push    es
        push    di
        stosw                           ; INT 1Eh -> 0000:table
        xchg    ax, cx                  ; CX is 0 here
        stosw
        xchg    cx, di                  ; DI = the table, CH = 0
        mov     cl, 11
        rep     movsb
        push    es
        pop     ds
        mov     byte [di-11+9], 0x0F    ; head settle time
        mov     cl, [bp+BPB_SECTORS_PER_TRACK]
        mov     [di-11+4], cl           ; end of track
        mov     ch, [bp+BPB_MEDIA]
        mov     di, [DIR_ENTRIES+DIR_CLUSTER]
        xchg    si, ax                  ; SI = 0: SI:DI is the first cluster as a dword
        xchg    ax, dx                  ; AX:BX = first data sector
        mov     dl, [bp+BPB_DRIVE]
enter:
        jmp     0x0070:0x0200

invalid:
        mov     si, msgInvalid
        jmp     fail
ioError:
        mov     si, msgIoError
fail:
        xor     bx, bx                  ; page 0
        call    print
        mov     si, msgReplace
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

; Reads CX sectors from absolute sector DX:AX to 0000:0700 on, one BIOS call each.
read:
        mov     bx, LOAD_BUFFER
.next:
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
        pop     cx
        pop     dx
        pop     ax
        jc      ioError
        add     bh, 2
        inc     ax
        jnz     .sameHigh
        inc     dx
.sameHigh:
        loop    .next
        ret

names:          db      "IO      SYS", "MSDOS   SYS"
msgInvalid:     db      13, 10, "Invalid system disk", 0
msgIoError:     db      13, 10, "Disk I/O error", 0
msgReplace:     db      13, 10, "Replace the disk, and then press any key", 0

        times   448 - ($ - $$) db 0
