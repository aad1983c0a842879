; Meaning fixture mng_crowd: hits dealt by a crowd, and points with nothing vanishing. Waves of
; three bullets, one above the other 14 pixels apart, fly in from the right along the player's
; column and through the player: the three touch it at once, never one alone, and the wave costs
; one life on the frame after they first touch. A wave that has passed the player and leaves the
; screen on the left scores a point (the player survived it); nothing the player touches goes.
; A status bar shows one block per life on line 16 and one block per point on line 28.
;   $40 life: 5 at start, -1 per wave, on the frame after it first touches (never below 1)   <- the truth
;   $30 points: 0 at start, +1 as each wave leaves the screen on the left   <- the truth
; The player stands at (120, 120). Waves start 40 frames apart at x 232, 3 pixels a frame.
.include "../../observe/roms/pattern_base.inc"

bx     = $12            ; the wave's x
wait   = $13            ; frames until the next wave
hit    = $14            ; 1 once this wave has touched
due    = $15            ; 1: the touch of the last frame costs a life now
left   = $16            ; blocks of a bar still to draw
bar_y  = $17
POINTS = $30
LIFE   = $40

.segment "CODE"
init:
  centre_player
  lda #5
  sta LIFE
  lda #232
  sta bx
  lda #40
  sta wait
  rts

frame:
  jsr walk
  lose_life_if_due @wave
@wave:
  lda wait
  beq @flying
  dec wait
  jmp @draw
@flying:
  lda bx
  sec
  sbc #3
  sta bx
  bcs @on_screen
  inc POINTS             ; wrapped past the left edge: the wave is gone, a point
  lda #232
  sta bx
  lda #0
  sta hit
  lda #40
  sta wait
  jmp @draw
@on_screen:
  lda hit
  bne @draw
  touch_at bx, #122
  bcc @draw
  lda #1
  sta hit
  sta due
@draw:
  draw_player
  lda wait
  bne @bars
  sprite_at bx, #108, #6, #1
  jsr put
  sprite_at bx, #122, #6, #1
  jsr put
  sprite_at bx, #136, #6, #1
  jsr put
@bars:
  lda LIFE
  sta left
  lda #16
  sta bar_y
  jsr bar
  lda POINTS
  sta left
  lda #28
  sta bar_y
  jsr bar
  rts

; A row of `left` blocks at line bar_y from x 16 (at most 19 of them).
bar:
  block_bar #16, bar_y
  rts
