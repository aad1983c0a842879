; Pattern fixture respawn: a game that stops after a hit and puts the player back later, stepping
; another counter then. An enemy walks along the player's row and back; when it touches the
; player, health drops on the next frame and the game stands still for 70 frames (the enemy
; still on the player); then the player is put back at x 40, blinks for 30 frames, and the
; respawn counter steps down.
;   $40 health: 9 at start, -1 on the frame after a touch, except the first   <- the truth
;   $41 respawn counter: 20 at start, -1 each time the player is put back (70 frames after a hit)
;   $42 shield: 1 at start; the first touch costs the shield instead of health
; So the respawn counter has stepped twice by the time health has once. The player starts at
; (120, 120). Touches at about frames 85, 405 and 805.
.include "pattern_base.inc"

ex     = $12
edir   = $13            ; 0 walking left, 1 walking right
due    = $14            ; 1: the touch of the last frame costs health now
freeze = $15            ; frames the game still stands still
blink  = $16
HEALTH = $40
PUTS   = $41
SHIELD = $42
ROW    = 124

.segment "CODE"
init:
  centre_player
  patrol_start
  lda #9
  sta HEALTH
  lda #20
  sta PUTS
  lda #1
  sta SHIELD
  rts

frame:
  lda due
  beq @no_due
  lda #0
  sta due
  lda SHIELD
  beq @hurt
  lda #0
  sta SHIELD
  jmp @no_due
@hurt:
  dec HEALTH
@no_due:
  lda freeze
  beq @play
  dec freeze
  bne @draw
  dec PUTS               ; the pause is over: the player is put back
  lda #40
  sta px
  lda #30
  sta blink
  lda #1
  sta edir
  jmp @draw
@play:
  jsr walk
  lda blink
  beq @enemy
  dec blink
@enemy:
  patrol_left @going_right, @draw
  lda #1
  sta due
  lda #70
  sta freeze
  jmp @draw
@going_right:
  patrol_right @draw
@draw:
  lda blink
  beq @show
  lda frame_lo
  and #1
  bne @enemy_sprite
@show:
  draw_player
@enemy_sprite:
  draw_patrol
  rts
