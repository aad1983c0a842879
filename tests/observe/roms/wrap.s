; Pattern fixture wrap: the screen wraps and the game stops for a text box. The player, a 16x16
; block (tiles 1-4) starting at (120, 120), walks with the d-pad, and x runs on from 255 to 0.
; At frames 400-439 a text box covers the screen: no sprite shows and the pad is ignored. At
; 440-499 the sprites are back but the game stays frozen, the pad still ignored. Play resumes at
; frame 500. A still totem of two sprites stands at (40, 40).
.include "pattern_base.inc"

.segment "CODE"
init:
  centre_player
  rts

frame:
  lda frame_hi
  cmp #1
  bne @play
  lda frame_lo
  cmp #144               ; 400 - 256
  bcc @play
  cmp #244               ; 500 - 256
  bcs @play
  cmp #184               ; 440 - 256
  bcc @done              ; the text box: nothing shows
  jmp @draw              ; frozen
@play:
  jsr walk
@draw:
  draw_player
  draw_totem
@done:
  rts
