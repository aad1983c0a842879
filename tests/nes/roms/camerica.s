; Mapper 71 (Camerica BF909x), plain board: PRG from $C000-$FFFF, header mirroring. A
; write at $9000-$9FFF marks the BF9097 (Fire Hawk) variant and selects a single page.
.include "fixture.inc"
.include "camerica_prg.inc"

.segment "HEADER"
  .byte "NES", $1A, 16, 0, $71, $40, 0, 0, 0, 0, 0, 0, 0, 0

boot_banks 31

.segment "RAMCODE"
ram_main:
  camerica_prg 16
  lda #$10
  sta $8000
  sta $A000
  expect_layout layout_vertical, "$8000-$8FFF or $A000 changed the mirroring"
  expect $8000, #0, "a write below $C000 changed the PRG bank"
  single_screen_pages $9000, $9000
  jsr chr_ram_test
  jmp pass
