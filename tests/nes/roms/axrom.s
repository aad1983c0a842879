; Mapper 7 (AxROM): 32 KiB PRG bank from bits 0-2 and the single-screen page from bit 4
; of any write; 8 KiB CHR RAM. Nothing is fixed, so every 32 KiB bank carries the stub.
.include "fixture.inc"

.segment "HEADER"
  .byte "NES", $1A, 16, 0, $70, $00, 0, 0, 0, 0, 0, 0, 0, 0

boot_banks 3, 31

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
  expect $8000, tmp, "wrong bank at $8000"
  inc tmp
  expect $A000, tmp, "wrong bank at $A000"
  inc tmp
  expect $C000, tmp, "wrong bank at $C000"
  inc tmp
  expect $E000, tmp, "wrong bank at $E000"
  ldx loop
  dex_loop bank_loop

  ; Bit 4 picks one of two pages for all four nametables.
  single_screen_pages bank_table + $00, bank_table + $10
  expect $8000, #0, "the page write changed the PRG bank"

  jsr chr_ram_test
  jmp pass
