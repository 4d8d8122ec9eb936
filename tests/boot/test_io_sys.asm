; A stand-in IO.SYS for the boot tests: it checks the state a boot sector hands over
; against expected values and reports "PASS", or one line per difference and "FAIL".
;
; Assembled twice: -DFLAVOUR=6 for the 6.x protocol (entered at 0070:0000 with three
; sectors loaded) and -DFLAVOUR=7 for the 7.x protocol ("MZ" at offset 0, "BJ" at 200h,
; entered at 0070:0200 with four sectors loaded). Once the file is on the image, the
; test fills its expectation block (file offset 100h) there, from values it computes
; from the image itself.
;
; On a hard disk it first reports the geometry INT 13h AH=08h gives, so the test can
; tell whether it differs from the one the volume was written with. The report goes to the screen (INT 10h teletype) and to the debug console (port E9h);
; then a write to the exit device at port F4h ends the emulator (exit value 0 for
; PASS, 1 for FAIL). Each of the eight sectors ends with a marker "S" and the sector's
; number, so the test can see which sectors were loaded, and in which order. The code
; sits in the first three sectors, the only ones every protocol loads.
;
; The checks read their own memory through CS (the file starts at CS:0000 when the
; entry is right) and the hand-over state through segment 0.

        bits    16
        cpu     8086
        org     0

%ifndef FLAVOUR
%error "assemble with -DFLAVOUR=6 or -DFLAVOUR=7"
%endif

SECTOR_COUNT            equ     8
%if FLAVOUR == 7
LOADED_SECTORS          equ     4
%else
LOADED_SECTORS          equ     3
%endif
LOAD_ADDRESS            equ     0x0700
EXIT_PORT               equ     0xF4
DEBUG_PORT              equ     0xE9

%macro SECTOR_END 1
        times   (%1) * 512 + 510 - ($ - $$) db 0
        db      'S', '0' + (%1)
%endmacro

; CHECK actual, expected, "name": reports a difference of two words.
%macro CHECK 3
        mov     ax, %1
        mov     bx, %2
        call    check
        db      %3, 0
%endmacro

; ---- sector 0 ----------------------------------------------------------------------
%if FLAVOUR == 7
        db      'MZ'
        jmp     wrongEntry              ; entered at offset 0
%else
        jmp     entry
%endif

        times   0x100 - ($ - $$) db 0
expected:
.magic:         db      "QVXP"
.drive:         db      0               ; DL, and the BPB's drive byte
.biosGeometry:  db      0               ; 1: BPB spt and heads as INT 13h AH=08h reports
.dataStart:     dd      0               ; first data sector, absolute
.ioCluster:     dw      0
.msdosCluster:  dw      0
.ioSize:        dw      0               ; low word of IO.SYS's size
.vectorOffset:  dw      0               ; the BIOS's INT 1Eh vector before the boot
.vectorSegment: dw      0
.bootSector:    times   0x3E db 0       ; what 0000:7C00..7C3D must hold

; Saved on entry.
regAx:  dw      0
regBx:  dw      0
regCx:  dw      0
regDx:  dw      0
regSi:  dw      0
regDi:  dw      0
regBp:  dw      0
regSp:  dw      0
regDs:  dw      0
regEs:  dw      0
regSs:  dw      0
regCs:  dw      0
failures:       dw      0
tableSpt:       db      0               ; sectors per track the table must carry

; Compares AX (actual) with BX (expected); on a difference prints the name that follows
; the call, "=", the actual and the expected value, and counts a failure. Returns past
; the name.
check:
        pop     si
        cmp     ax, bx
        jne     .report
.skipName:
        lodsb
        test    al, al
        jnz     .skipName
        jmp     si
.report:
        inc     word [failures]
        push    bx
        push    ax
        call    print                   ; the name; SI ends past it
        pop     ax
        push    si
        push    ax
        mov     al, '='
        call    putChar
        pop     ax
        call    printHex
        mov     si, msgWant
        call    print
        pop     si
        pop     ax
        push    si
        call    printHex
        mov     si, msgNewLine
        call    print
        pop     si
        jmp     si

; Prints the zero-terminated string at DS:SI; SI ends past the terminator.
print:
        lodsb
        test    al, al
        jz      .done
        call    putChar
        jmp     print
.done:
        ret

; AX as four hex digits.
printHex:
        mov     cx, 4
.digit:
        push    cx
        mov     cl, 4
        rol     ax, cl
        pop     cx
        push    ax
        and     al, 0x0F
        add     al, '0'
        cmp     al, '9'
        jbe     .put
        add     al, 'A' - '9' - 1
.put:
        call    putChar
        pop     ax
        loop    .digit
        ret

; AL to the debug console and the screen.
putChar:
        push    ax
        push    bx
        out     DEBUG_PORT, al
        mov     ah, 0x0E
        xor     bx, bx
        int     0x10
        pop     bx
        pop     ax
        ret

        SECTOR_END 0

; ---- sector 1 ----------------------------------------------------------------------
%if FLAVOUR == 7
        db      'BJ'                    ; INC DX, DEC DX: runs as code
%else
        jmp     wrongEntry              ; entered at offset 200h
%endif
entry:
        mov     [cs:regAx], ax
        mov     [cs:regBx], bx
        mov     [cs:regCx], cx
        mov     [cs:regDx], dx
        mov     [cs:regSi], si
        mov     [cs:regDi], di
        mov     [cs:regBp], bp
        mov     [cs:regSp], sp
        mov     [cs:regDs], ds
        mov     [cs:regEs], es
        mov     [cs:regSs], ss
        mov     [cs:regCs], cs
        cld
        mov     ax, cs
        mov     ds, ax
        xor     ax, ax
        mov     es, ax                  ; ES: the hand-over state in segment 0
        jmp     checkAll

wrongEntry:
        mov     ax, cs
        mov     ds, ax
        inc     word [failures]
        mov     si, msgWrongEntry
        call    print
        jmp     finish

checkAll:
        CHECK   [regCs], 0x0070, "CS"
        CHECK   [regSs], 0, "SS"
        CHECK   [regDs], 0, "DS"
        CHECK   [regEs], 0, "ES"
%if FLAVOUR == 7
        CHECK   [regSp], 0x7BF4, "SP"
        CHECK   [regBp], 0x7C00, "BP"
        CHECK   [regDi], [expected.ioCluster], "DI"
        CHECK   [regSi], 0, "SI"
        CHECK   [es:0x7BFC], [expected.dataStart], "[BP-4]"
        CHECK   [es:0x7BFE], [expected.dataStart+2], "[BP-2]"
        CHECK   [es:0x7BF4], 0x0078, "[SP]"
        CHECK   [es:0x7BF6], 0, "[SP+2]"
        CHECK   [es:0x7BF8], [expected.vectorOffset], "[SP+4]"
        CHECK   [es:0x7BFA], [expected.vectorSegment], "[SP+6]"
        CHECK   [es:0x1E*4], 0x0522, "INT1E offset"
%else
        CHECK   [regSp], 0x7BF8, "SP"
        mov     al, [regDx]
        xor     ah, ah
        mov     bl, [expected.drive]
        xor     bh, bh
        call    check
        db      "DL", 0
        mov     al, [regCx+1]
        xor     ah, ah
        mov     bl, [expected.bootSector+0x15]
        xor     bh, bh
        call    check
        db      "CH", 0
        CHECK   [regBx], [expected.dataStart], "BX"
        CHECK   [regAx], [expected.dataStart+2], "AX"
        CHECK   [es:0x7BF8], 0x0078, "[SP]"
        CHECK   [es:0x7BFA], 0, "[SP+2]"
        CHECK   [es:0x7BFC], [expected.vectorOffset], "[SP+4]"
        CHECK   [es:0x7BFE], [expected.vectorSegment], "[SP+6]"
        CHECK   [es:0x1E*4], 0x7C3E, "INT1E offset"
%endif
        CHECK   [es:0x1E*4+2], 0, "INT1E segment"
        call    checkBootSector
        call    checkTable
        call    checkSectors
%if FLAVOUR == 6
        call    checkEntries
%endif

finish:
        cmp     word [failures], 0
        jne     .failed
        mov     si, msgPass
        call    print
        mov     al, 0
        jmp     .exit
.failed:
        mov     si, msgFail
        call    print
        mov     al, 1
.exit:
        out     EXIT_PORT, al
.halt:
        hlt
        jmp     .halt

; The marker of every sector the protocol loads, at its place from 0000:0700 on.
checkSectors:
        xor     cx, cx
        mov     di, LOAD_ADDRESS + 510
.next:
        mov     ax, [es:di]
        mov     bx, cx
        add     bl, '0'
        xchg    bl, bh
        mov     bl, 'S'
        push    cx
        push    di
        call    check
        db      "marker", 0
        pop     di
        pop     cx
        add     di, 512
        inc     cx
        cmp     cx, LOADED_SECTORS
        jb      .next
        ret

        SECTOR_END 1

; ---- sector 2 ----------------------------------------------------------------------
; The boot sector's first 3Eh bytes in memory against the expectation; the geometry
; words against INT 13h AH=08h when the hard-disk geometry is expected from the BIOS.
checkBootSector:
        mov     al, [expected.bootSector+0x18]
        mov     [tableSpt], al
        cmp     byte [expected.biosGeometry], 0
        je      .bytes
        mov     ah, 0x08
        mov     dl, [expected.drive]
        push    es
        int     0x13
        pop     es
        mov     ax, cx
        and     ax, 0x3F
        mov     [tableSpt], al
        mov     [expected.bootSector+0x18], ax
        mov     al, dh
        xor     ah, ah
        inc     ax
        mov     [expected.bootSector+0x1A], ax
        mov     si, msgGeometry         ; for the test: does it differ from the volume's?
        call    print
        mov     ax, [expected.bootSector+0x1A]
        call    printHex
        mov     al, '/'
        call    putChar
        mov     ax, [expected.bootSector+0x18]
        call    printHex
        mov     si, msgNewLine
        call    print
.bytes:
        xor     bx, bx
.next:
        mov     al, [es:0x7C00+bx]
        mov     ah, [expected.bootSector+bx]
        cmp     al, ah
        je      .same
        mov     cl, ah
        mov     ah, bl
        push    bx
        mov     bh, bl
        mov     bl, cl
        call    check
        db      "BPB offset:byte", 0
        pop     bx
        ret                             ; the first difference tells enough
.same:
        inc     bx
        cmp     bx, 0x3E
        jb      .next
        ret

; The diskette table INT 1Eh points to: the BIOS's table with head settle 0Fh and end
; of track = sectors per track.
checkTable:
        push    ds
        lds     si, [es:0x1E*4]         ; the table the system will use
        mov     di, [cs:expected.vectorOffset]
        mov     ax, [cs:expected.vectorSegment]
        mov     es, ax                  ; the BIOS's own table
        xor     bx, bx
.next:
        mov     al, [si+bx]
        mov     ah, [es:di+bx]
        cmp     bl, 4
        jne     .notEndOfTrack
        mov     ah, [cs:tableSpt]
.notEndOfTrack:
        cmp     bl, 9
        jne     .compare
        mov     ah, 0x0F
.compare:
        cmp     al, ah
        jne     .differs
        inc     bx
        cmp     bx, 11
        jb      .next
        jmp     .done
.differs:
        mov     cl, ah
        mov     ah, bl
        mov     bh, bl
        mov     bl, cl
        pop     ds
        push    ds
        call    check
        db      "table offset:byte", 0
.done:
        pop     ds
        xor     ax, ax
        mov     es, ax
        ret

%if FLAVOUR == 6
; The directory entries IO.SYS reads: IO.SYS at 0000:0500, MSDOS.SYS at 0000:0520.
checkEntries:
        mov     si, nameIo
        mov     di, 0x0500
        call    sameName
        CHECK   ax, 1, "IO name"
        CHECK   [es:0x051A], [expected.ioCluster], "IO cluster"
        CHECK   [es:0x051C], [expected.ioSize], "IO size"
        mov     si, nameMsdos
        mov     di, 0x0520
        call    sameName
        CHECK   ax, 1, "MSDOS name"
        CHECK   [es:0x053A], [expected.msdosCluster], "MSDOS cluster"
        ret

; AX = 1 when the 11 bytes at DS:SI and ES:DI agree, else 0.
sameName:
        mov     cx, 11
        repe    cmpsb
        mov     ax, 0
        jne     .done
        inc     ax
.done:
        ret

nameIo:         db      "IO      SYS"
nameMsdos:      db      "MSDOS   SYS"
%endif

msgPass:        db      "PASS", 13, 10, 0
msgFail:        db      "FAIL", 13, 10, 0
msgWant:        db      " want ", 0
msgNewLine:     db      13, 10, 0
msgGeometry:    db      "BIOS geometry heads/sectors ", 0
%if FLAVOUR == 7
msgWrongEntry:  db      "entered at 0070:0000, want 0070:0200", 13, 10, 0
%else
msgWrongEntry:  db      "entered at 0070:0200, want 0070:0000", 13, 10, 0
%endif

        SECTOR_END 2

%assign n 3
%rep SECTOR_COUNT - 3
        SECTOR_END n
%assign n n + 1
%endrep
