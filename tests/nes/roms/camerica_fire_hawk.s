; Mapper 71 submapper 1 (BF9097, Fire Hawk): single-screen from power-up, page from bit 4
; of writes at $8000-$9FFF; PRG from $C000-$FFFF.
.include "fixture.inc"
.include "camerica_pages.inc"

.segment "HEADER"
  .byte "NES", $1A, 8, 0, $70, $48, $10, 0, 0, $07, 0, 0, 0, 0

.segment "TABLE15"
  bank_table_data
.segment "STUB15"
  boot_stub

.segment "RAMCODE"
ram_main:
  expect_layout layout_single, "not single-screen at power-up"
  camerica_prg 8
  camerica_pages $8000
  jsr chr_ram_test
  jmp pass
