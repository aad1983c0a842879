; Meaning fixture mng_cart: a life counter kept in the cartridge's own RAM ($6000-$7FFF), nowhere
; in the console's 2 KiB. An enemy walks along the player's row and back; every touch costs a
; life on the next frame.
;   $6010 life: 5 at start, -1 on the frame after a touch (never below 1)   <- the truth
; The player stands at (120, 120). Touches at about frames 88, 256, 424, 592 and 760.
.include "../../observe/roms/pattern_base.inc"

ex     = $12
edir   = $13            ; 0 walking left, 1 walking right
due    = $14            ; 1: the touch of the last frame costs a life now
LIFE   = $6010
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
@enemy:
  patrol_hurting @going_right, @draw
@draw:
  draw_player
  draw_patrol
  rts
