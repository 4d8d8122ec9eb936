; Master boot record code: the first 440 bytes of sector 0 of a hard disk or USB stick.
;
; The BIOS loads sector 0 to 0000:7C00 and jumps to it with DL = the BIOS drive. This
; code moves itself to 0000:0600, so that the partition's boot sector can be read to
; 0000:7C00, and checks the partition table at 01BEh: every status byte must be 00h or
; 80h and at most one 80h, else "Invalid partition table"; with no active entry it
; gives the machine back to the BIOS (INT 18h). The active entry's first sector (its
; LBA field) is read with INT 13h AH=42h when the BIOS has the extensions; otherwise
; with AH=02h, the LBA turned into CHS by the geometry INT 13h AH=08h reports (the
; entry's own CHS fields when AH=08h fails or the sector lies past cylinder 1023), so a
; BIOS geometry other than the one the table was written with does not matter. Five
; tries with a disk reset in between,
; then "Error loading operating system"; a sector without 55h AAh at its end gives
; "Missing operating system". After a message the machine halts.
;
; Memory map (segment 0):
;   0600..07FF  this sector after the move; 07BE..07FD the partition table
;   7BF0..7BFF  disk address packet while reading
;   7C00..7DFF  the partition's boot sector
;
; Hand-over: JMP 0000:7C00 with DL = the drive the BIOS passed, DS:SI and BP -> the
; active entry in the 0600 copy, SS:SP = 0000:7C00, ES = 0. 8086 instructions only.

        bits    16
        cpu     8086
        org     0x0600

BOOT_ADDRESS            equ     0x7C00
PARTITION_TABLE         equ     0x07BE
ENTRY_STATUS            equ     0
ENTRY_CHS_START         equ     1
ENTRY_FIRST_SECTOR      equ     8
TRIES                   equ     5

start:
        cli
        xor     ax, ax
        mov     ss, ax
        mov     sp, BOOT_ADDRESS
        mov     ds, ax
        mov     es, ax
        sti
        cld
        mov     si, sp
        mov     di, start
        mov     cx, 256
        rep     movsw
        jmp     0x0000:moved

moved:
        mov     [drive], dl
        mov     si, PARTITION_TABLE
        xor     bp, bp                  ; the active entry, none yet
        mov     cl, 4
.scan:
        mov     al, [si+ENTRY_STATUS]
        test    al, al
        jz      .nextEntry
        cmp     al, 0x80
        jne     invalidTable
        test    bp, bp
        jnz     invalidTable            ; a second active entry
        mov     bp, si
.nextEntry:
        add     si, 16
        loop    .scan
        test    bp, bp
        jnz     load
        int     0x18                    ; nothing to start here
        jmp     halt

invalidTable:
        mov     si, msgInvalidTable
fail:
        lodsb
        test    al, al
        jz      halt
        mov     ah, 0x0E
        xor     bx, bx                  ; page 0
        int     0x10
        jmp     fail
halt:
        hlt
        jmp     halt

load:
.try:
        mov     ah, 0x41
        mov     bx, 0x55AA
        mov     dl, [drive]
        int     0x13
        jc      .chs
        cmp     bx, 0xAA55
        jne     .chs
        test    cl, 1                   ; packet calls supported
        jz      .chs

        xor     ax, ax                  ; disk address packet, built downwards
        push    ax
        push    ax
        push    word [bp+ENTRY_FIRST_SECTOR+2]
        push    word [bp+ENTRY_FIRST_SECTOR]
        push    ax
        mov     bx, BOOT_ADDRESS
        push    bx
        inc     ax
        push    ax
        mov     al, 0x10
        push    ax
        mov     si, sp
        mov     ah, 0x42
        mov     dl, [drive]
        int     0x13
        mov     sp, BOOT_ADDRESS        ; keeps CF
        jmp     .transferred

.chs:
        mov     ah, 0x08
        mov     dl, [drive]
        int     0x13                    ; CL bits 0-5 = sectors per track, DH = last head
        push    ds
        pop     es
        jc      .tableChs
        and     cx, 0x3F
        jz      .tableChs
        mov     bl, dh
        xor     bh, bh
        inc     bx                      ; heads
        mov     ax, [bp+ENTRY_FIRST_SECTOR+2]
        xor     dx, dx
        div     cx
        xchg    ax, si                  ; SI = high word of the track
        mov     ax, [bp+ENTRY_FIRST_SECTOR]
        div     cx
        inc     dx
        mov     cx, dx                  ; CL = sector
        mov     dx, si                  ; DX:AX = track
        cmp     dx, bx
        jae     .tableChs               ; past any CHS address
        div     bx                      ; AX = cylinder, DX = head
        cmp     ax, 1023
        ja      .tableChs
        mov     ch, al
        ror     ah, 1
        ror     ah, 1
        or      cl, ah
        mov     dh, dl
        jmp     .readChs
.tableChs:
        mov     dh, [bp+ENTRY_CHS_START]
        mov     cx, [bp+ENTRY_CHS_START+1]
.readChs:
        mov     dl, [drive]
        mov     bx, BOOT_ADDRESS
        mov     ax, 0x0201
        int     0x13

.transferred:
        jnc     .loaded
        xor     ax, ax
        mov     dl, [drive]
        int     0x13                    ; reset before the next try
        dec     byte [triesLeft]        ; in memory: AH=08h may change DI
        jnz     .try
        mov     si, msgLoadError
        jmp     fail

.loaded:
        cmp     word [BOOT_ADDRESS+510], 0xAA55
        mov     si, msgMissing
        jne     fail
        mov     si, bp
        mov     dl, [drive]
        jmp     0x0000:BOOT_ADDRESS

drive:                  db      0x80
triesLeft:              db      TRIES
msgInvalidTable:        db      "Invalid partition table", 0
msgLoadError:           db      "Error loading operating system", 0
msgMissing:             db      "Missing operating system", 0

        times   440 - ($ - $$) db 0         ; fails to assemble past 440 bytes
