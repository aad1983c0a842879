; Meaning fixture mng_settle: pieces that come to rest as background, and points for something
; else. The player is a tray, 48x16 at (104, TRAY_Y), that walks with the d-pad. From frame 40
; on a piece (tile 6 in the sprites' second palette) falls 2 pixels a frame along one of the
; tray's eight columns, x 96 + 8 * column, until its top is on line ROW, touching the tray; on the
; next frame its sprite goes and the nametable draws the same block in the same colour at the
; same place (the stack's row at line ROW, cells x 96-159). 45 frames later the next piece
; falls in the next column (kept in a byte of its own, not read from the stack). The eighth
; block clears the row (8 -> 0). Points come with time alone: one at frame 150 and one every 120
; frames after, shown as a row of sprite blocks on line 16 from x 16 (a status bar along the top
; edge); no piece brings any.
;   $30 points: 0 at start, +1 at frame 150, 270, 390, ...   <- the truth (score)
;   $31 stack: the blocks in the row, +1 per landing, 8 -> 0   <- a playfield cell, no counter
.ifndef ROW
ROW = 112               ; the row lies in the middle of the screen
TRAY_Y = 120
.endif
BACKGROUND = 1
.include "../../observe/roms/pattern_base.inc"

piece_y = $12           ; the falling piece's OAM Y
falling = $13           ; 1 while a piece falls
hit     = $14           ; 1: the piece came to its row last frame, it rests now
wait    = $15           ; frames until the next piece
tick    = $16           ; frames until the next point (16 bits)
tick_hi = $17
left    = $18
piece_x = $19
column  = $1A           ; the column of the next piece, 0-7
.ifdef LATE
shown   = $1B           ; the stack the row is drawn from
.else
shown   = STACK
.endif
POINTS  = $30
STACK   = $31
NT_ROW  = $2000 + (ROW / 8) * 32 + 12   ; the nametable cell of x 96 on the row

.segment "CODE"
init:
  lda #104
  sta px
  lda #TRAY_Y
  sta py
  lda #40
  sta wait
  lda #150
  sta tick
  lda #0
  sta tick_hi
  bit $2002              ; an empty nametable, and the background's first colour as the piece's
  lda #$20
  sta $2006
  lda #$00
  sta $2006
  ldx #0
  ldy #4
@clear:
  sta $2007
  inx
  bne @clear
  dey
  bne @clear
  lda #$3F
  sta $2006
  lda #$01
  sta $2006
  lda #$1A
  sta $2007
  lda #0
  sta $2005
  sta $2005
  rts

; In vertical blank: the row drawn from the stack, block cells first.
nmi_hook:
  bit $2002
  lda #>NT_ROW
  sta $2006
  lda #<NT_ROW
  sta $2006
  ldx #0
@cell:
  lda #0
  cpx shown
  bcs @put
  lda #6
@put:
  sta $2007
  inx
  cpx #8
  bne @cell
  lda #0
  sta $2005
  sta $2005
  lda #$80
  sta $2000
  rts

frame:
.ifdef LATE
  lda STACK              ; the row shows the stack as it was a frame ago
  sta shown
.endif
  jsr walk
  jsr points
  lda hit
  beq @fall
  lda #0                 ; at rest: the sprite goes, the row takes its block
  sta hit
  sta falling
  lda #45
  sta wait
  inc STACK
  inc column
  lda column
  cmp #8
  bcc @draw
  lda #0
  sta STACK
  sta column
  jmp @draw
@fall:
  lda falling
  bne @move
  dec wait
  bne @draw
  lda #1
  sta falling
  lda #ROW - 33          ; 16 steps of 2 bring its top to line ROW
  sta piece_y
  lda column
  asl a
  asl a
  asl a
  clc
  adc #96
  sta piece_x
@move:
  lda piece_y
  clc
  adc #2
  sta piece_y
  cmp #ROW - 1
  bne @draw
  lda #1
  sta hit
@draw:
  sprite_at px, py, #1, #0   ; the tray: three 16x16 blocks side by side
  jsr put_quad
  lda #16
  jsr tray_part
  lda #32
  jsr tray_part
  lda falling
  beq @rows
  sprite_at piece_x, piece_y, #6, #1
  jsr put
@rows:
  lda POINTS
  sta left
  block_bar #16, #16
  rts

; One more block of the tray, A pixels right of its corner.
tray_part:
  clc
  adc px
  sta sx
  lda py
  sta sy
  lda #1
  sta st
  jsr put_quad
  rts

.include "points_clock.inc"
