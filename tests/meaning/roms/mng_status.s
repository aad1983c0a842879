; Meaning fixture mng_status: a life counter the game draws in a status bar, beside two bytes that
; follow it so closely that hits alone cannot tell them apart. An enemy walks along the player's
; row and back; every touch costs a life on the next frame.
;   $40 life: 5 at start, -1 on the frame after a touch (never below 1)   <- the truth
;       drawn every frame as one block per life along the top (x 16, 24, ...; line 16); at 0 the
;       player is no longer drawn
;   $3C tempo: 5 at start, steps down with life on the very same frame; nothing draws or reads it
;   $41 old life: the status bar's copy of the life last drawn; it takes life's value a frame later
; The player stands at (120, 120). Touches at about frames 88, 256, 424, 592 and 760.
.include "../../observe/roms/pattern_base.inc"

.ifndef BAR_Y
BAR_Y = 16              ; the bar's line (OAM Y) and first x; mng_midbar moves it into the middle
BAR_X = 16
.endif

ex     = $12
edir   = $13            ; 0 walking left, 1 walking right
due    = $14            ; 1: the touch of the last frame costs a life now
left   = $15            ; blocks of the bar still to draw
TEMPO  = $3C
LIFE   = $40
OLD    = $41
ROW    = 124

.segment "CODE"
init:
  centre_player
  patrol_start
  lda #5
  sta LIFE
  sta TEMPO
  sta OLD
  rts

frame:
  jsr walk
  lda LIFE               ; the bar's copy of what it drew last frame
  sta OLD
  lose_life_if_due @enemy
  dec TEMPO
@enemy:
  patrol_hurting @going_right, @draw
@draw:
  lda LIFE
  beq @no_player
  draw_player
@no_player:
  draw_patrol
  ; the status bar: one block per life
  lda LIFE
  sta left
  block_bar #BAR_X, #BAR_Y
  rts
