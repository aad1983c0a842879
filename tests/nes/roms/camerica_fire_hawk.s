; Mapper 71 submapper 1 (BF9097, Fire Hawk): single-screen from power-up, page from bit 4
; of writes at $8000-$9FFF; PRG from $C000-$FFFF.
.include "fixture.inc"
.include "camerica_prg.inc"

.segment "HEADER"
  .byte "NES", $1A, 8, 0, $70, $48, $10, 0, 0, $07, 0, 0, 0, 0

boot_banks 15

.segment "RAMCODE"
ram_main:
  expect_layout layout_single, "not single-screen at power-up"
  camerica_prg 8
  single_screen_pages $8000, $8000
  jsr chr_ram_test
  jmp pass
