; Pattern fixture false_loss: a hit flag that falls to 0 far more often than health, a text box
; that hides the player, and one real game over. A friend slides back and forth through the
; player along its row, doing no harm; an enemy walks in from the right at frames 150, 350 and
; 700 and goes back when it touches the player.
;   $40 health: 3 at start, -1 on the frame after an enemy touch   <- the truth
;   $41 hit flag: 1 on the first frame of any touch, the friend's or the enemy's, 0 on the next
;   $1A game over: 1 once health is 0; from then on nothing moves and nothing is drawn
; At frames 500-579 a text box hides every sprite and the game pauses. The player stands at
; (120, 120) and walks with the d-pad. Health falls to 2, 1 and 0 around frames 200, 400 and 750.
.include "pattern_base.inc"

fx     = $12
fdir   = $13
fin    = $14            ; $80 when the friend overlapped the player on the last frame
ex     = $15
emode  = $16            ; 0 away, 1 walking in, 2 walking back
due    = $17
DEAD   = $1A
HEALTH = $40
FLAG   = $41
ROW    = 124

.segment "CODE"
init:
  centre_player
  lda #80
  sta fx
  lda #1
  sta fdir
  lda #3
  sta HEALTH
  rts

; Carry set at frames 500-579, the text box.
text_box:
  lda frame_hi
  cmp #1
  bne @two
  lda frame_lo
  cmp #244               ; 500 - 256
  rts
@two:
  cmp #2
  bne @no
  lda frame_lo
  cmp #68                ; 580 - 512
  bcs @no
  sec
  rts
@no:
  clc
  rts

; Carry set on the frames the enemy sets off: 150, 350 and 700.
visit:
  ldx #2
@next:
  lda frame_lo
  cmp visits_lo,x
  bne @skip
  lda frame_hi
  cmp visits_hi,x
  bne @skip
  sec
  rts
@skip:
  dex
  bpl @next
  clc
  rts
visits_lo: .byte <150, <350, <700
visits_hi: .byte >150, >350, >700

frame:
  lda DEAD
  beq @alive
  rts
@alive:
  jsr text_box
  bcc @play
  rts
@play:
  jsr walk
  lda #0
  sta FLAG
  lda due
  beq @friend
  lda #0
  sta due
  dec HEALTH
  bne @friend
  lda #1
  sta DEAD
  rts
@friend:
  lda fdir
  bne @friend_right
  dec fx
  dec fx
  lda fx
  cmp #80
  bne @friend_touch
  lda #1
  sta fdir
  jmp @friend_touch
@friend_right:
  inc fx
  inc fx
  lda fx
  cmp #160
  bne @friend_touch
  lda #0
  sta fdir
@friend_touch:
  touch_at fx, #ROW
  lda #0
  ror a
  tax
  beq @friend_out
  lda fin
  bne @friend_out
  lda #1
  sta FLAG
@friend_out:
  stx fin
  lda emode
  bne @enemy
  jsr visit
  bcc @draw
  lda #240
  sta ex
  lda #1
  sta emode
  jmp @draw
@enemy:
  cmp #1
  bne @back
  dec ex
  dec ex
  touch_at ex, #ROW
  bcc @draw
  lda #2
  sta emode
  lda #1
  sta due
  sta FLAG
  jmp @draw
@back:
  inc ex
  inc ex
  lda ex
  cmp #240
  bcc @draw
  lda #0
  sta emode
@draw:
  draw_player
  sprite_at fx, #ROW, #8, #2
  jsr put
  lda emode
  beq @done
  draw_patrol
@done:
  rts
