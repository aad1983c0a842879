; Meaning fixture mng_banner: a byte the game shows in its status bar that steps down once, on a
; touch that hurts nobody, beside the life counter shown in the same bar. A messenger walks in
; from the right above the enemy's row and through the player (touching it from about frame 22);
; a few frames into the touch (frame 26) the banner is cleared. An enemy walks along the
; player's row and back; every touch of it costs a life on the next frame.
;   $40 life: 5 at start, -1 on the frame after an enemy's touch (never below 1)   <- the truth
;       drawn every frame as one block per life along the top (x 16, 24, ...; line 16)
;   $42 banner: 1 at start, 0 from frame 26 (the messenger touching the player), never again
;       changed; drawn as one block per unit at the top right (x 216, 224, ...; line 16), at 0
;       as one sprite of the empty tile there
; The player stands at (120, 120). Enemy touches at about frames 88, 256, 424, 592 and 760.
.include "../../observe/roms/pattern_base.inc"

ex     = $12
edir   = $13            ; 0 walking left, 1 walking right
due    = $14            ; 1: the touch of the last frame costs a life now
left   = $15            ; blocks of a bar still to draw
mx     = $16            ; the messenger's x; 0: gone
LIFE   = $40
BANNER = $42
ROW    = 124
MROW   = 114

.segment "CODE"
init:
  centre_player
  patrol_start
  lda #5
  sta LIFE
  lda #1
  sta BANNER
  lda #180
  sta mx
  rts

frame:
  jsr walk
  jsr messenger
  lose_life_if_due @enemy
@enemy:
  patrol_hurting @going_right, @draw
@draw:
  draw_player
  draw_patrol
  lda mx
  beq @bars
  sprite_at mx, #MROW, #7, #3
  jsr put
@bars:
  lda LIFE
  sta left
  block_bar #16, #16
  lda BANNER
  sta left
  bne @banner
  sprite_at #216, #16, #0, #2  ; a cleared banner keeps its sprite, with the empty tile: the
  jsr put                      ; sprite count does not step with it
  rts
@banner:
  block_bar #216, #16
  rts

; Two pixels a frame to the left until it leaves by the left edge. A few frames into its touch
; of the player (at x 130) it clears the banner.
messenger:
  lda mx
  beq @done
  sec
  sbc #2
  sta mx
  cmp #130
  bne @gone
  lda #0
  sta BANNER
@gone:
  lda mx
  cmp #4
  bcs @done
  lda #0
  sta mx
@done:
  rts
