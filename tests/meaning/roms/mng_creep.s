; Meaning fixture mng_creep: a level where the player stands idle and only one small thing moves.
; A snail on line 200 creeps one pixel every 8 frames from x 40 to x 56 and back, over and over;
; nothing else changes, and no button does anything but walk the player. It is no waiting screen:
; the snail never stops, and its look is new at every step until it is back where it set out.
;   $30 points: 2, drawn as two blocks along the top (x 16, 24; line 17); they never change
;   $12 the snail's x; $13 its way (0 right, 1 left)
; No life, no game over. The player stands at (120, 120).
.include "../../observe/roms/pattern_base.inc"

snail  = $12
way    = $13
left   = $15            ; blocks of the bar still to draw
POINTS = $30

.segment "CODE"
init:
  centre_player
  lda #40
  sta snail
  lda #0
  sta way
  lda #2
  sta POINTS
  rts

frame:
  jsr walk
  lda frame_lo
  and #7
  bne @draw
  lda way
  bne @back
  inc snail
  lda snail
  cmp #56
  bne @draw
  inc way
  jmp @draw
@back:
  dec snail
  lda snail
  cmp #40
  bne @draw
  dec way
@draw:
  draw_player
  sprite_at snail, #200, #6, #1
  jsr put
  lda POINTS
  sta left
  block_bar #16, #16
  rts
