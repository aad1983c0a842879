; Mapper 11 (Color Dreams): one register, bits 0-1 the 32 KiB PRG bank and bits 4-7 the
; 8 KiB CHR bank; horizontal mirroring from the header. Every 32 KiB bank carries the stub.
.include "fixture.inc"

.segment "HEADER"
  .byte "NES", $1A, 8, 16, $B0, $00, 0, 0, 0, 0, 0, 0, 0, 0

.segment "TABLE3"
  bank_table_data
.segment "STUB3"
  boot_stub
.segment "TABLE7"
  bank_table_data
.segment "STUB7"
  boot_stub
.segment "TABLE11"
  bank_table_data
.segment "STUB11"
  boot_stub
.segment "TABLE15"
  bank_table_data
.segment "STUB15"
  boot_stub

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
  lda $8000
  cmp tmp
  fail_ne "wrong PRG bank at $8000"
  lda tmp
  ora #3
  cmp $E000
  fail_ne "wrong PRG bank at $E000"
  lda loop
  lsr
  lsr
  lsr
  lsr
  sta tmp
  ldx #$00
  ldy #$00
  jsr ppu_peek
  cmp tmp
  fail_ne "wrong CHR bank at $0000"
  ldx #$1F
  ldy #$FF
  jsr ppu_peek
  cmp tmp
  fail_ne "wrong CHR bank at $1FFF"
  ldx loop
  dex_loop value_loop

  expect_layout layout_horizontal, "not horizontal mirroring"
  jmp pass
