; Pattern fixture obs_ghost: a falling-block game that draws a landing ghost. The piece, a 16x16
; block of tiles 1-4 in palette 0, falls one line a frame from row 40 and moves one pixel a frame
; with Left and Right; Down makes it fall four lines a frame. The ghost, the same tiles in the same
; colours, shows where the piece will land: the piece's column at the floor row. So it answers
; Left and Right just as the piece does, but not Down. Once the piece reaches the floor it lands
; (it is gone; a landed piece would be background) and the next one starts at (120, 40), while
; the ghost moves to the new piece's column, right where the landed piece was or close by.
;   $10, $11 the falling piece's top-left corner   <- the player
; The piece comes first in OAM (slots 0-3), the ghost after it (slots 4-7).
.include "pattern_base.inc"

FLOOR = 184

.segment "CODE"
init:
  lda #120
  sta px
  lda #40
  sta py
  rts

frame:
  steer_x @right, @fall
@fall:
  inc py
  lda pad
  and #PAD_DOWN
  beq @landed
  inc py
  inc py
  inc py
@landed:
  lda py
  cmp #FLOOR
  bcc @draw
  lda #120               ; landed: the next piece starts at the top
  sta px
  lda #40
  sta py
@draw:
  draw_player
  sprite_at px, #FLOOR, #1, #0
  jsr put_quad
  rts
