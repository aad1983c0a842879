; Mapper 206 (Namco 108 / DxROM): the MMC3's eight bank registers at $8000/$8001 without its
; layout switches, mirroring register or IRQ; vertical mirroring from the header.
.include "fixture.inc"

.segment "HEADER"
  .byte "NES", $1A, 8, 4, $E1, $C0, 0, 0, 0, 0, 0, 0, 0, 0

boot_banks 15

; Register `reg` := `value`, with the MMC3's layout bits set to show they do nothing.
.macro bank reg, value
  lda #$C0 | reg
  sta $8000
  lda #value
  sta $8001
.endmacro

.segment "RAMCODE"
ram_main:
  ; R6 at $8000 and R7 at $A000; the last two banks fixed at $C000 and $E000.
  ldx #15
prg_loop:
  stx loop
  lda #$C6
  sta $8000
  stx $8001
  lda #$C7
  sta $8000
  txa
  eor #$0F
  sta $8001
  expect $8000, loop, "R6 not at $8000"
  lda loop
  eor #$0F
  cmp $A000
  fail_ne "R7 not at $A000"
  expect $C000, #14, "$C000 is not the second-last bank"
  expect $E000, #15, "$E000 is not the last bank"
  ldx loop
  dex_loop prg_loop

  ; R0/R1: 2 KiB at $0000/$0800 (low bit ignored); R2-R5: 1 KiB at $1000-$1C00.
  bank 0, 7
  bank 1, 10
  bank 2, 20
  bank 3, 21
  bank 4, 30
  bank 5, 31
  expect_ppu $0000, #6, "R0 low bit not ignored"
  expect_ppu $0400, #7, "R0 second 1 KiB"
  expect_ppu $0800, #10, "R1 not at $0800"
  expect_ppu $0C00, #11, "R1 second 1 KiB"
  expect_ppu $1000, #20, "R2 not at $1000"
  expect_ppu $1400, #21, "R3 not at $1400"
  expect_ppu $1800, #30, "R4 not at $1800"
  expect_ppu $1C00, #31, "R5 not at $1C00"

  lda #1
  sta $A000
  expect_layout layout_vertical, "$A000 changed the mirroring"
  ; $A000-$FFFF hold no registers: the PRG banks stay.
  lda #3
  sta $A001
  sta $C001
  sta $E001
  expect $8000, #0, "a write above $9FFF changed a bank"
  jmp pass
