; SHY, SHX and SHA store the register ANDed with the base address's high byte + 1 (and
; on a page cross use that value as the high byte). When a DMA halts the CPU on the
; fix-up read just before the write, the high byte drops out: the register itself is
; stored, at a crossed address whose high byte is the register. A looping sample is
; fetched every 432 cycles, of which the DMA takes 3 or 4: with store loops of 17 cycles
; (prime to 428 and 429) the fetch meets every cycle of the loop in turn, so both kinds
; of store must show up:
;   base $05F0 + $20, register $07: $06 at $0610 normally, $07 at $0710 when halted.
.include "fixture.inc"

plain_board

NORMAL = $0610
HALTED = $0710

turns = $20
pointer = $22

.macro clear_targets
  lda #0
  sta NORMAL
  sta HALTED
  sta turns
  lda #16
  sta turns + 1
.endmacro

.macro expect_both what
  expect NORMAL, #$06, .concat(what, ": no plain store")
  expect HALTED, #$07, .concat(what, ": no store with the high byte dropped")
.endmacro

.segment "RAMCODE"
ram_main:
  dmc_loop_fastest
  lda #$F0
  sta pointer
  lda #$05
  sta pointer + 1

  ; SHY abs,X: 5 + 2 + 2 + 5 + 3 = 17 cycles a turn.
  clear_targets
  ldx #$20
  ldy #$07
shy_loop:
  .byte $9C, $F0, $05  ; SHY $05F0,X
  nop
  nop
  dec turns
  bne shy_loop
  dec turns + 1
  bne shy_loop
  expect_both "SHY"

  ; SHX abs,Y
  clear_targets
  ldx #$07
  ldy #$20
shx_loop:
  .byte $9E, $F0, $05  ; SHX $05F0,Y
  nop
  nop
  dec turns
  bne shx_loop
  dec turns + 1
  bne shx_loop
  expect_both "SHX"

  ; SHA abs,Y
  clear_targets
  lda #$FF
  ldx #$07
  ldy #$20
sha_loop:
  .byte $9F, $F0, $05  ; SHA $05F0,Y
  nop
  nop
  dec turns
  bne sha_loop
  dec turns + 1
  bne sha_loop
  expect_both "SHA abs,Y"

  ; SHA (zp),Y: 6 + 3 + 5 + 3 = 17 cycles a turn too.
  clear_targets
  lda #$FF
  ldx #$07
  ldy #$20
sha_ind_loop:
  .byte $93, pointer   ; SHA (pointer),Y
  bit tmp
  dec turns
  bne sha_ind_loop
  dec turns + 1
  bne sha_ind_loop
  expect_both "SHA (zp),Y"

  lda #0
  sta APU_STATUS
  jmp pass
