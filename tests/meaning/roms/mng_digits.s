; Meaning fixture mng_digits: a score kept as the tile codes of its digits, one per byte, most
; significant first, as a status bar copies them to the screen. The digits hold 0 until the level
; starts at frame 30, when each becomes the tile of '0' (48). Coins drift in from the left along
; the player's row, 2 pixels a frame; each touched coin goes at once and is worth one point on
; the next frame; the next coin starts 8 frames later. About 17 coins in 900 frames.
;   $50-$53 score: four digits as tiles 48-57 ('0'-'9'); the number they spell is the truth,
;           and $53, its last digit, is the counter's byte   <- the truth
; The player stands at (120, 120) and walks with the d-pad.
.include "../../observe/roms/pattern_base.inc"

gx     = $12
gwait  = $13            ; frames until the next coin
owed   = $14            ; 1: a point comes this frame
DIGITS = $50
LAST   = $53
ROW    = 124

.segment "CODE"
init:
  centre_player
  lda #8
  sta gx
  lda #40
  sta gwait
  rts

frame:
  jsr walk
  lda frame_lo           ; the level starts: the digits become '0000'
  cmp #30
  bne @points
  lda frame_hi
  bne @points
  lda #48
  ldx #3
@zeros:
  sta DIGITS,x
  dex
  bpl @zeros
@points:
  lda owed
  beq @coin
  lda #0
  sta owed
  ldx #3
@carry:                  ; one point: the last digit steps, '9' carries into the one before
  inc DIGITS,x
  lda DIGITS,x
  cmp #58
  bcc @coin
  lda #48
  sta DIGITS,x
  dex
  bpl @carry
@coin:
  lda gwait
  beq @moving
  dec gwait
  jmp @draw
@moving:
  inc gx
  inc gx
  touch_at gx, #ROW
  bcc @draw
  lda #1
  sta owed
  lda #8
  sta gwait
  sta gx
@draw:
  draw_player
  lda gwait
  bne @done
  sprite_at gx, #ROW, #8, #2
  jsr put
@done:
  rts
