; Mapper 7 (AxROM): 32 KiB PRG bank from bits 0-2 and the single-screen page from bit 4
; of any write; 8 KiB CHR RAM. Nothing is fixed, so every 32 KiB bank carries the stub.
.include "fixture.inc"

.segment "HEADER"
  .byte "NES", $1A, 16, 0, $70, $00, 0, 0, 0, 0, 0, 0, 0, 0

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
.segment "TABLE19"
  bank_table_data
.segment "STUB19"
  boot_stub
.segment "TABLE23"
  bank_table_data
.segment "STUB23"
  boot_stub
.segment "TABLE27"
  bank_table_data
.segment "STUB27"
  boot_stub
.segment "TABLE31"
  bank_table_data
.segment "STUB31"
  boot_stub

.segment "RAMCODE"
ram_main:
  ; Each 32 KiB bank fills $8000-$FFFF as four consecutive 8 KiB banks.
  ldx #7
bank_loop:
  stx loop
  txa
  sta bank_table, x
  asl
  asl
  sta tmp
  lda $8000
  cmp tmp
  fail_ne "wrong bank at $8000"
  inc tmp
  lda $A000
  cmp tmp
  fail_ne "wrong bank at $A000"
  inc tmp
  lda $C000
  cmp tmp
  fail_ne "wrong bank at $C000"
  inc tmp
  lda $E000
  cmp tmp
  fail_ne "wrong bank at $E000"
  ldx loop
  dex_loop bank_loop

  ; Bit 4 picks one of two pages for all four nametables.
  lda #$00
  sta bank_table + $00
  expect_layout layout_single, "not single-screen (page 0)"
  ldx #$20
  ldy #$00
  lda #$A1
  jsr ppu_poke
  lda #$10
  sta bank_table + $10
  expect_layout layout_single, "not single-screen (page 1)"
  ldx #$20
  ldy #$00
  lda #$B2
  jsr ppu_poke
  ldx #$2C
  ldy #$00
  jsr ppu_peek
  cmp #$B2
  fail_ne "page 1 does not hold its byte"
  lda #$00
  sta bank_table + $00
  ldx #$24
  ldy #$00
  jsr ppu_peek
  cmp #$A1
  fail_ne "bit 4 does not switch pages"
  lda $8000
  cmp #0
  fail_ne "the page write changed the PRG bank"

  jsr chr_ram_test
  jmp pass
