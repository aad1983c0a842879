; Meaning fixture mng_push: hits that come long into a still touch. A spiked block stands right
; beside the player from the start and never moves; the player stands still against it. The
; block hurts only every 70th frame of the touch, so the first hit comes 70 frames into it, when
; the touch has long stood still. A status bar shows one block per life on line 16.
;   $40 life: 6 at start, -1 every 70 frames while the block touches the player (never below 1)
;       <- the truth
; The player stands at (120, 120); the block at (134, 124).
.include "../../observe/roms/pattern_base.inc"

clock  = $12            ; frames of the touch until the next hit
left   = $13
LIFE   = $40

.segment "CODE"
init:
  centre_player
  lda #6
  sta LIFE
  lda #70
  sta clock
  rts

frame:
  jsr walk
  touch_at #134, #124
  bcc @draw
  dec clock
  bne @draw
  lda #70
  sta clock
  lda LIFE
  cmp #2
  bcc @draw
  dec LIFE
@draw:
  draw_player
  sprite_at #134, #124, #6, #1
  jsr put
  lda LIFE
  sta left
  block_bar #16, #16
  rts
