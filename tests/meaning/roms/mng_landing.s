; Meaning fixture mng_landing: a piece that lands and turns into background, and points for
; something else. The player is a tray at (120, 120). From frame 250 on, every 60 frames a piece
; falls from the top along x 124, 2 pixels a frame, onto the tray: on the frame after it first
; touches the tray its sprite vanishes and the stack grows by one block (a playfield cell: the
; row of blocks at line 144 from x 96, in the middle of the screen). Eight blocks clear the row.
; Points come with time alone: one at frame 150 and one every 120 frames after, shown as a row of
; blocks on line 16 from x 16 (a status bar along the top edge); no landing brings any.
;   $30 points: 0 at start, +1 at frame 150, 270, 390, ...   <- the truth (score)
;   $31 stack: the blocks in the playfield row, +1 per landing, 8 -> 0   <- no counter
.include "../../observe/roms/pattern_base.inc"

piece_y = $12           ; the falling piece's OAM Y
falling = $13           ; 1 while a piece falls
hit     = $14           ; 1: the piece touched the tray last frame, it lands now
wait    = $15           ; frames until the next piece
tick    = $16           ; frames until the next point (16 bits)
tick_hi = $17
left    = $18
POINTS  = $30
STACK   = $31

.segment "CODE"
init:
  centre_player
  lda #250
  sta wait
  lda #150
  sta tick
  lda #0
  sta tick_hi
  rts

frame:
  jsr walk
  jsr points
  lda hit
  beq @fall
  lda #0                 ; landed: the sprite goes, the stack takes its block
  sta hit
  sta falling
  lda #60
  sta wait
  inc STACK
  lda STACK
  cmp #8
  bcc @draw
  lda #0
  sta STACK
  jmp @draw
@fall:
  lda falling
  bne @move
  dec wait
  bne @draw
  lda #1
  sta falling
  lda #16
  sta piece_y
@move:
  lda piece_y
  clc
  adc #2
  sta piece_y
  touch_at #124, piece_y
  bcc @draw
  lda #1
  sta hit
@draw:
  draw_player
  lda falling
  beq @rows
  sprite_at #124, piece_y, #6, #1
  jsr put
@rows:
  lda POINTS
  sta left
  block_bar #16, #16
  lda STACK
  sta left
  block_bar #96, #144
  rts

.include "points_clock.inc"
