; Mapper 2 (UxROM): 16 KiB bank at $8000 from any write, last 16 KiB fixed at $C000,
; 8 KiB CHR RAM, vertical mirroring from the header.
.include "fixture.inc"

.segment "HEADER"
  .byte "NES", $1A, 8, 0, $21, $00, 0, 0, 0, 0, 0, 0, 0, 0

boot_banks 15

.segment "RAMCODE"
ram_main:
  ; Power-up: bank 0 at $8000, the last bank at $C000.
  expect $8000, #0, "bank 0 not at $8000 at power-up"
  expect $C000, #14, "last bank not fixed at $C000"

  ; Every bank, selected by value, appears at $8000-$BFFF; $C000-$FFFF stays put.
  ldx #7
bank_loop:
  stx loop
  txa
  sta bank_table, x
  asl
  sta tmp
  expect $8000, tmp, "wrong bank at $8000"
  inc tmp
  expect $A000, tmp, "wrong bank at $A000"
  expect $C000, #14, "$C000 moved with the bank register"
  expect $E000, #15, "$E000 moved with the bank register"
  ldx loop
  dex_loop bank_loop

  ; Numbers beyond the ROM wrap around it: 9 selects bank 1.
  ldx #9
  txa
  sta bank_table, x
  expect $8000, #2, "bank numbers do not wrap"

  jsr chr_ram_test
  expect_layout layout_vertical, "not vertical mirroring"
  jmp pass
