; Pattern fixture split: a 16x32 character drawn as two parts that do not always sit together.
; The head is a 16x16 block (tiles 1-4) at (px, py); the legs below it at (px, py + 16) are 16x16
; (tiles 5-8) on frames whose bit 3 is set and 16x8 (tiles 5 and 6) otherwise, so the character's
; box changes between 16x32 and 16x24. While the character walks, its head sways 2 pixels to the
; right on frames whose bit 2 is set: then head and legs are not side by side, and on the frames
; the sway begins or ends they move differently. Both parts answer the d-pad. The character
; starts at (80, 100); nothing else is on screen.
.include "pattern_base.inc"

sway = $12

.segment "CODE"
init:
  lda #80
  sta px
  lda #100
  sta py
  rts

frame:
  jsr walk
  lda #0
  sta sway
  lda pad
  and #PAD_LEFT | PAD_RIGHT
  beq @draw
  lda frame_lo
  and #4
  beq @draw
  lda #2
  sta sway
@draw:
  lda #0
  sta sa
  lda px
  clc
  adc sway
  sta sx
  lda py
  sta sy
  lda #1
  sta st
  jsr put_quad
  lda px
  sta sx
  lda py
  clc
  adc #16
  sta sy
  lda #5
  sta st
  lda frame_lo
  and #8
  beq @short
  jsr put_quad
  rts
@short:
  jsr put
  jsr quad_right
  jsr put
  rts
