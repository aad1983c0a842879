; Pattern fixture jumper: a one-button game. The runner, a 16x16 block (tiles 1-4) at (40, 160),
; never moves sideways; A makes it jump (up 4 lines a frame for 10 frames, then down again). A
; menu cursor (one sprite, tile 12, at (200, 20)) changes its tile while B is held but never
; moves: only the runner is a character.
.include "pattern_base.inc"

jump = $12              ; frames of the jump still to come

.segment "CODE"
init:
  lda #40
  sta px
  lda #160
  sta py
  rts

frame:
  lda jump
  bne @jumping
  lda pad
  and #PAD_A
  beq @draw
  lda #20
  sta jump
@jumping:
  dec jump
  lda jump
  cmp #10
  bcc @down
  lda py
  sec
  sbc #4
  sta py
  jmp @draw
@down:
  lda py
  clc
  adc #4
  sta py
@draw:
  draw_player
  lda #200
  sta sx
  lda #20
  sta sy
  lda #12
  sta st
  lda pad
  and #PAD_B
  beq @cursor
  lda #13
  sta st
@cursor:
  lda #3
  sta sa
  jsr put
  rts
