; Meaning fixture mng_decoy: a byte that looks like a life and is not one. An enemy walks along the
; player's row and back; every touch counts one more touch on the next frame. A second byte is
; worked out from that count afresh every frame (3 minus the touches), so it steps down on the
; frame after each touch, to 0 on the third, as a life would; the game neither draws it nor reads
; it. On the third touch the player's round is over without a loss: the player goes through a
; door and is no longer drawn, the enemy stops.
;   $46 touches: 0 at start, +1 on the frame after a touch (at most 3)
;   $45 shown nowhere: 3 minus the touches, written every frame; never a life
;   $1A round over: 1 from the third touch on
; No life and no score. The player stands at (120, 120). Touches at about frames 88, 256, 424.
.include "../../observe/roms/pattern_base.inc"

ex     = $12
edir   = $13            ; 0 walking left, 1 walking right
due    = $14            ; 1: the touch of the last frame counts now
over   = $1A
LEFT   = $45
TOUCHES = $46
ROW    = 124

.segment "CODE"
init:
  centre_player
  patrol_start
  lda #3
  sta LEFT
  rts

frame:
  lda due
  beq @work_out
  lda #0
  sta due
  inc TOUCHES
  lda TOUCHES
  cmp #3
  bne @work_out
  lda #1
  sta over
@work_out:
  lda #3
  sec
  sbc TOUCHES
  sta LEFT
  lda over
  bne @done
  jsr walk
  patrol_hurting @going_right, @draw
@draw:
  draw_player
  draw_patrol
@done:
  rts
