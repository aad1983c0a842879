; Mapper 11 (Color Dreams): one register, bits 0-1 the 32 KiB PRG bank and bits 4-7 the
; 8 KiB CHR bank; horizontal mirroring from the header. Every 32 KiB bank carries the stub.
.include "fixture.inc"

.segment "HEADER"
  .byte "NES", $1A, 8, 16, $B0, $00, 0, 0, 0, 0, 0, 0, 0, 0

boot_banks 3, 15

.segment "RAMCODE"
ram_main:
  ; All 256 register values: PRG bank from bits 0-1, CHR bank from bits 4-7.
  ldx #255
value_loop:
  stx loop
  txa
  sta bank_table, x
  and #$03
  asl
  asl
  sta tmp
  expect_prg32 "wrong PRG bank at "
  lda loop
  lsr
  lsr
  lsr
  lsr
  sta tmp
  expect_ppu $0000, tmp, "wrong CHR bank at $0000"
  expect_ppu $1FFF, tmp, "wrong CHR bank at $1FFF"
  ldx loop
  dex_loop value_loop

  expect_layout layout_horizontal, "not horizontal mirroring"
  jmp pass
