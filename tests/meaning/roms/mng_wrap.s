; Meaning fixture mng_wrap: a game that counts lives down past zero. Life 0 is the last life, still
; played; the hit after it wraps the counter to 255, and that is the game over: the player and the
; enemy are no longer drawn and the counter stays at 255. An enemy walks along the player's row
; and back; every touch costs a life on the next frame.
;   $40 life: 2 at start, -1 on the frame after a touch; 255 (wrapped) ends the game   <- the truth
;   $1A game over: 1 from the wrap on
; The player stands at (120, 120). Touches at about frames 88, 256 and 424 (the game over).
.include "../../observe/roms/pattern_base.inc"

ex     = $12
edir   = $13            ; 0 walking left, 1 walking right
due    = $14            ; 1: the touch of the last frame costs a life now
over   = $1A
LIFE   = $40
ROW    = 124

.segment "CODE"
init:
  centre_player
  patrol_start
  lda #2
  sta LIFE
  rts

frame:
  lda over
  bne @done
  jsr walk
  lda due
  beq @enemy
  lda #0
  sta due
  dec LIFE
  lda LIFE
  cmp #$FF
  bne @enemy
  lda #1
  sta over
  rts
@enemy:
  patrol_hurting @going_right, @draw
@draw:
  draw_player
  draw_patrol
@done:
  rts
