; Meaning fixture mng_reshot: one bullet slot used again and again, and a byte that counts the
; shots. The player stands at (120, 120), its shield takes every shot without harm and without
; points: a bullet (tile 7 in the sprites' fourth palette) flies in from x 240 along the
; player's row, 4 pixels a frame; on the frame after it touches the player it is spent and the
; same sprite slot shows the next bullet at x 240 again, and the shot counter steps on. Points
; come with time alone, none with a shot: one at frame 100 and one every 100 frames after, shown
; as a row of blocks on line 16 from x 16 (a status bar along the top edge).
;   $30 points: 0 at start, +1 at frame 100, 200, 300, ...   <- the truth (score)
;   $31 shots: +1 whenever the slot takes a new bullet (about every 28 frames); never drawn
.include "../../observe/roms/pattern_base.inc"

bx      = $12           ; the bullet's x
spent   = $13           ; 1: the bullet touched the player last frame
tick    = $14           ; frames until the next point
left    = $15
POINTS  = $30
SHOTS   = $31
ROW     = 124

.segment "CODE"
init:
  centre_player
  lda #240
  sta bx
  lda #100
  sta tick
  rts

frame:
  jsr walk
  dec tick
  bne @shot
  inc POINTS
  lda #100
  sta tick
@shot:
  lda spent
  beq @fly
  lda #0                 ; the next bullet in the same slot
  sta spent
  lda #240
  sta bx
  inc SHOTS
  jmp @draw
@fly:
  lda bx
  sec
  sbc #4
  sta bx
  touch_at bx, #ROW
  bcc @draw
  lda #1
  sta spent
@draw:
  sprite_at bx, #ROW, #7, #3  ; the bullet first: it keeps slot 0
  jsr put
  draw_player
  lda POINTS
  sta left
  block_bar #16, #16
  rts
