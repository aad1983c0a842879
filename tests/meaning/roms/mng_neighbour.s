; Meaning fixture mng_neighbour: a life counter beside a byte that counts up on the same frame
; (the hits taken so far, kept right after it). An enemy walks along the player's row and back;
; every touch costs a life on the next frame and counts one more hit.
;   $40 life: 5 at start, -1 on the frame after a touch (never below 1)   <- the truth
;   $41 hits: 0 at start, +1 on the same frame
; A small byte falling while the next one rises is no 16-bit number carrying.
; The player stands at (120, 120). Touches at about frames 88, 256, 424, 592 and 760.
.include "../../observe/roms/pattern_base.inc"

ex     = $12
edir   = $13            ; 0 walking left, 1 walking right
due    = $14            ; 1: the touch of the last frame costs a life now
LIFE   = $40
HITS   = $41
ROW    = 124

.segment "CODE"
init:
  centre_player
  patrol_start
  lda #5
  sta LIFE
  rts

frame:
  jsr walk
  lose_life_if_due @enemy
  inc HITS
@enemy:
  patrol_hurting @going_right, @draw
@draw:
  draw_player
  draw_patrol
  rts
