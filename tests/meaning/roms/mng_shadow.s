; Meaning fixture mng_shadow: a life counter at an address that is 3 mod 4 (where a sprite copy
; keeps its X bytes), whose value meets the player's x. The game copies page $02 to sprite
; memory; the life byte lives in zero page. The player stands at the left edge, at x 4; an enemy
; walks in from the right along its row and back, and every touch costs a life on the next frame.
;   $43 life: 5 at start, -1 on the frame after a touch (never below 1)   <- the truth
; The first hit takes life from 5 to 4 (the player's x), the second from 4 (the player's x) to 3.
; Touches at about frames 200 and 630.
.include "../../observe/roms/pattern_base.inc"

ex     = $12
edir   = $13            ; 0 walking left, 1 walking right
due    = $14            ; 1: the touch of the last frame costs a life now
LIFE   = $43
ROW    = 124

.segment "CODE"
init:
  lda #4
  sta px
  lda #120
  sta py
  patrol_start
  lda #5
  sta LIFE
  rts

frame:
  jsr walk
  lose_life_if_due @enemy
@enemy:
  patrol_hurting @going_right, @draw
@draw:
  draw_player
  draw_patrol
  rts
