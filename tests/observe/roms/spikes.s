; Pattern fixture spikes: damage without a sprite contact. A strip of spikes lies on the floor at
; x 112-119, drawn by no sprite (in a real game it would be background). The player walks with the
; d-pad; stepping on the strip costs a health point, after which the player blinks for 30 frames
; (drawn on even frames only) and cannot be hurt again for 60.
;   $40 health: 9 at start, -1 per step onto the spikes (never below 1)   <- the truth
; The player starts at (60, 120). Nothing else is on screen.
.include "pattern_base.inc"

immune = $12
blink  = $13
HEALTH = $40

.segment "CODE"
init:
  lda #60
  sta px
  lda #120
  sta py
  lda #9
  sta HEALTH
  rts

frame:
  jsr walk
  lda immune
  beq @no_immune
  dec immune
@no_immune:
  lda blink
  beq @no_blink
  dec blink
@no_blink:
  lda px                 ; the 16-pixel body covers x 112-119 when px is 97-119
  sec
  sbc #97
  cmp #23
  bcs @draw
  lda immune
  bne @draw
  lda HEALTH
  cmp #2
  bcc @draw
  dec HEALTH
  lda #60
  sta immune
  lda #30
  sta blink
@draw:
  lda blink
  beq @show
  lda frame_lo
  and #1
  bne @done
@show:
  draw_player
@done:
  rts
