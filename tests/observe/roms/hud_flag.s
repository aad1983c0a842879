; Pattern fixture hud_flag: health beside bytes that also fall with every hit but are not health.
; An enemy walks in from the right along the player's row and bounces off the player; every touch
; costs a health point, and as in many real games other bytes move around it:
;   $40 health: 9 at start, -1 on the frame after a touch (never below 1)   <- the truth
;   $41 hit flag: 1 on the touch frame, 0 again on the next
;   $42 HUD redraw queue: the new digit's tile ($10 + health) for one frame after the drop, else 0
;   $43 invincibility timer: 40 after the drop, then -1 a frame down to 0
; The player stands at (120, 120) and walks with the d-pad. Touches at frames 88, 256, 424, ...
.include "pattern_base.inc"

ex     = $12
edir   = $13            ; 0 walking left, 1 walking right
due    = $14            ; 1: the touch of the last frame costs health now
HEALTH = $40
FLAG   = $41
HUD    = $42
TIMER  = $43
ROW    = 124

.segment "CODE"
init:
  centre_player
  patrol_start
  lda #9
  sta HEALTH
  rts

frame:
  jsr walk
  lda #0                 ; the redraw queue holds its entry for one frame
  sta HUD
  lda TIMER
  beq @no_timer
  dec TIMER
@no_timer:
  lda due
  beq @enemy
  lda #0
  sta due
  sta FLAG
  lda HEALTH
  cmp #2
  bcc @queued
  dec HEALTH
@queued:
  lda HEALTH
  clc
  adc #$10
  sta HUD
  lda #40
  sta TIMER
@enemy:
  patrol_left @going_right, @draw
  lda #1
  sta edir
  sta FLAG
  sta due
  jmp @draw
@going_right:
  patrol_right @draw
@draw:
  draw_player
  draw_patrol
  rts
