; Pattern fixture coins: a coin counter whose rises do not come on the frame the coin's sprite
; goes. Coins drift in from the left along the player's row, one at a time, 20 frames apart.
; Odd coins (the first, the third, ...): the counter rises on the touch frame and the coin still
; shows for one more frame. Even coins: the coin is gone at once and the counter rises two frames
; later. An enemy walks in from the right at frame 250, touches the player once, which takes a
; coin away, and walks off to the right for good.
;   $30 coins: 0 at start, +1 per coin, -1 on the enemy's touch (from 1 or more)   <- the truth
; The player stands at (120, 120) and walks with the d-pad.
.include "pattern_base.inc"

gx     = $12
gwait  = $13            ; frames until the next coin
owed   = $14            ; frames until an even coin's point comes
odd    = $15            ; 1 while the coin on screen is an odd one
ex     = $16
emode  = $17            ; 0 waiting, 1 walking in, 2 walking off, 3 gone
ewait  = $18
COINS  = $30
ROW    = 124

.segment "CODE"
init:
  centre_player
  lda #8
  sta gx
  lda #240
  sta ex
  lda #250
  sta ewait
  lda #1
  sta odd
  rts

frame:
  jsr walk
  lda owed
  beq @coin
  dec owed
  bne @coin
  inc COINS
@coin:
  lda gwait
  beq @moving
  dec gwait
  jmp @enemy
@moving:
  inc gx
  touch_at gx, #ROW
  bcc @enemy
  lda odd
  beq @even
  inc COINS              ; an odd coin counts at once
  jmp @taken
@even:
  lda #2
  sta owed
@taken:
  lda odd
  eor #1
  sta odd
  lda #20
  sta gwait
  lda #8
  sta gx
@enemy:
  lda emode
  bne @walking
  dec ewait
  bne @draw
  lda #1
  sta emode
  jmp @draw
@walking:
  cmp #1
  bne @leaving
  dec ex
  touch_at ex, #ROW
  bcc @draw
  lda #2
  sta emode
  lda COINS
  beq @draw
  dec COINS
  jmp @draw
@leaving:
  cmp #2
  bne @draw
  inc ex
  lda ex
  cmp #248
  bcc @draw
  lda #3
  sta emode
@draw:
  draw_player
  lda gwait              ; the coin shows while it drifts (an odd coin also on its touch frame)
  bne @no_coin
  sprite_at gx, #ROW, #8, #2
  jsr put
@no_coin:
  lda emode
  cmp #1
  beq @show_enemy
  cmp #2
  bne @done
@show_enemy:
  draw_patrol
@done:
  rts
