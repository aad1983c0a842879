; Mapper 1 (MMC1, SKROM-like: 256 KiB PRG, 128 KiB CHR ROM): every PRG and CHR mode,
; mirroring, the PRG RAM disable bit, and the ignored second write of a read-modify-write.
.include "fixture.inc"

.segment "HEADER"
  .byte "NES", $1A, 16, 16, $10, $00, 0, 0, 0, 0, 0, 0, 0, 0

boot_banks 31

.segment "CODE"
seven_f:
  .byte $7F  ; in the fixed bank at $E000-$FFFF: INC here writes $7F, then $80

; Register `reg` ($80, $A0, $C0 or $E0 page) := A, five serial writes.
.segment "RAMCODE"
mmc1_write:
  stx ptr + 1
  ldx #0
  stx ptr
  ldy #0
  ldx #5
: sta (ptr), y
  lsr
  dex
  bne :-
  rts

.macro mmc1_set reg, value
  lda #value
  ldx #reg
  jsr mmc1_write
.endmacro

; A := register value in `loop`, written to `reg`.
.macro set_loop reg
  lda loop
  ldx #reg
  jsr mmc1_write
.endmacro

ram_main:
  lda #$80
  sta $8000

  ; PRG mode 3: 16 KiB at $8000, the last fixed at $C000.
  mmc1_set $80, $0C
  ldx #15
mode3_loop:
  stx loop
  set_loop $E0
  lda loop
  asl
  sta tmp
  expect $8000, tmp, "mode 3: wrong bank at $8000"
  inc tmp
  expect $A000, tmp, "mode 3: wrong bank at $A000"
  expect $C000, #30, "mode 3: $C000 not the last bank"
  ldx loop
  dex_loop mode3_loop

  ; PRG mode 2: the first bank fixed at $8000, 16 KiB at $C000.
  mmc1_set $80, $08
  ldx #15
mode2_loop:
  stx loop
  set_loop $E0
  lda loop
  asl
  sta tmp
  expect $C000, tmp, "mode 2: wrong bank at $C000"
  inc tmp
  expect $E000, tmp, "mode 2: wrong bank at $E000"
  expect $8000, #0, "mode 2: $8000 not the first bank"
  ldx loop
  dex_loop mode2_loop

  ; PRG mode 0: 32 KiB, the low bit of the bank number ignored.
  mmc1_set $80, $00
  ldx #15
mode0_loop:
  stx loop
  set_loop $E0
  lda loop
  and #$0E
  asl
  sta tmp
  expect_prg32 "mode 0: wrong bank at "
  ldx loop
  dex_loop mode0_loop

  ; CHR 8 KiB mode: chr0 without its low bit selects both halves.
  mmc1_set $80, $0C
  ldx #31
chr8_loop:
  stx loop
  set_loop $A0
  lda loop
  and #$1E
  sta tmp
  expect_ppu $0000, tmp, "CHR 8 KiB: wrong bank at $0000"
  inc tmp
  expect_ppu $1F00, tmp, "CHR 8 KiB: wrong bank at $1000"
  ldx loop
  dex_loop chr8_loop

  ; CHR 4 KiB mode: chr0 at $0000, chr1 at $1000, independently.
  mmc1_set $80, $1C
  ldx #31
chr4_loop:
  stx loop
  set_loop $A0
  lda loop
  eor #$1F
  ldx #$C0
  jsr mmc1_write
  lda loop
  sta tmp
  expect_ppu $0000, tmp, "CHR 4 KiB: wrong bank at $0000"
  lda loop
  eor #$1F
  sta tmp
  expect_ppu $1000, tmp, "CHR 4 KiB: wrong bank at $1000"
  ldx loop
  dex_loop chr4_loop

  ; Mirroring: 0 one page, 1 the other, 2 vertical, 3 horizontal.
  mmc1_set $80, $0E
  expect_layout layout_vertical, "control 2 is not vertical"
  mmc1_set $80, $0F
  expect_layout layout_horizontal, "control 3 is not horizontal"
  mmc1_set $80, $0C
  expect_layout layout_single, "control 0 is not single-screen"
  ldx #$20
  ldy #$00
  lda #$A1
  jsr ppu_poke
  mmc1_set $80, $0D
  expect_layout layout_single, "control 1 is not single-screen"
  ldx #$20
  ldy #$00
  lda #$B2
  jsr ppu_poke
  mmc1_set $80, $0C
  expect_ppu $2C00, #$A1, "control 0 and 1 share a page"

  ; PRG register bit 4 disables PRG RAM: a write meanwhile is lost.
  lda #$5A
  sta $6100
  mmc1_set $E0, $10
  lda #$00
  sta $6100
  mmc1_set $E0, $00
  expect $6100, #$5A, "PRG RAM took a write while disabled"

  ; INC on a register writes twice on consecutive cycles: $7F (a 1 bit), then $80 (a
  ; reset), which the MMC1 ignores. Four more bits then complete PRG bank 3.
  mmc1_set $E0, $00
  inc seven_f
  lda #$01
  sta $E000
  lda #$00
  sta $E000
  sta $E000
  sta $E000
  expect $8000, #6, "the second write of INC was not ignored"

  jmp pass
