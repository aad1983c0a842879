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
  lda due
  beq @enemy
  lda #0
  sta due
  lda LIFE
  cmp #2
  bcc @enemy
  dec LIFE
@enemy:
  patrol_left @going_right, @draw
  lda #1
  sta edir
  sta due
  jmp @draw
@going_right:
  patrol_right @draw
@draw:
  draw_player
  sprite_at ex, #ROW, #6, #1
  jsr put
  rts
