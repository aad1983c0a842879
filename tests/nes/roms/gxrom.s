; Mapper 66 (GxROM): one register, bits 4-5 the 32 KiB PRG bank and bits 0-1 the 8 KiB CHR
; bank; vertical mirroring from the header. Every 32 KiB bank carries the stub.
.include "fixture.inc"

.segment "HEADER"
  .byte "NES", $1A, 8, 4, $21, $40, 0, 0, 0, 0, 0, 0, 0, 0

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
  lda $8000
  cmp tmp
  fail_ne "wrong PRG bank at $8000"
  lda tmp
  ora #3
  cmp $E000
  fail_ne "wrong PRG bank at $E000"
  lda loop
  and #$03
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

  expect_layout layout_vertical, "not vertical mirroring"
  jmp pass
