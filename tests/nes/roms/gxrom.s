; Mapper 66 (GxROM): one register, bits 4-5 the 32 KiB PRG bank and bits 0-1 the 8 KiB CHR
; bank; vertical mirroring from the header. Every 32 KiB bank carries the stub.
.include "fixture.inc"

.segment "HEADER"
  .byte "NES", $1A, 8, 4, $21, $40, 0, 0, 0, 0, 0, 0, 0, 0

boot_banks 3, 15

.segment "RAMCODE"
ram_main:
  ; All 64 values of the used bits: PRG bank from bits 4-5, CHR bank from bits 0-1.
  ldx #$3F
value_loop:
  stx loop
  txa
  sta bank_table, x
  and #$30
  lsr
  lsr
  sta tmp
  expect_prg32 "wrong PRG bank at "
  lda loop
  and #$03
  sta tmp
  expect_ppu $0000, tmp, "wrong CHR bank at $0000"
  expect_ppu $1FFF, tmp, "wrong CHR bank at $1FFF"
  ldx loop
  dex_loop value_loop

  expect_layout layout_vertical, "not vertical mirroring"
  jmp pass
