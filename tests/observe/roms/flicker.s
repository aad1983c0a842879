; Pattern fixture flicker: a player whose sprites keep changing slots, blink and change shape.
; Every frame each sprite moves five OAM slots further on (as engines that cycle sprite priority
; against flicker do). At frames 240-299 and 540-599 the player is drawn on even frames only. A
; press of A curls the player into a ball for 16 frames: two sprites side by side (16x8, tiles
; 9 and 10) 4 lines below the top-left corner, rising 6 lines a frame for 8 frames and falling
; back for 8. Otherwise the player is a 16x16 block (tiles 1-4) at (px, py) and walks with the
; d-pad, starting at (100, 120). Also on screen: a still totem of two sprites at (40, 40) and a
; walker going left and right along line 180.
.include "pattern_base.inc"

jump   = $12            ; frames of the ball still to come
held   = $13            ; A held on the last frame
wx     = $14
wdir   = $15

.segment "CODE"
init:
  lda #100
  sta px
  lda #120
  sta py
  lda #20
  sta wx
  lda #1
  sta wdir
  rts

; Carry set on the frames the player blinks: 240-299 and 540-599.
blinking:
  lda frame_hi
  bne @one
  lda frame_lo
  cmp #240
  rts
@one:
  cmp #1
  bne @two
  lda frame_lo
  cmp #44                ; 300 - 256
  bcc @yes
  clc
  rts
@two:
  cmp #2
  bne @no
  lda frame_lo
  cmp #28                ; 540 - 512
  bcc @no
  cmp #88                ; 600 - 512
  bcs @no
@yes:
  sec
  rts
@no:
  clc
  rts

frame:
  lda rot
  clc
  adc #5
  and #63
  sta rot
  jsr walk
  lda pad
  and #PAD_A
  beq @released
  lda held
  bne @jumping
  lda #1
  sta held
  lda jump
  bne @jumping
  lda #16
  sta jump
  jmp @jumping
@released:
  lda #0
  sta held
@jumping:
  lda jump
  beq @walker
  cmp #9
  bcc @falling
  lda py
  sec
  sbc #6
  sta py
  jmp @counted
@falling:
  lda py
  clc
  adc #6
  sta py
@counted:
  dec jump
@walker:
  lda wdir
  bne @walker_right
  dec wx
  lda wx
  cmp #20
  bne @draw
  lda #1
  sta wdir
  jmp @draw
@walker_right:
  inc wx
  lda wx
  cmp #200
  bne @draw
  lda #0
  sta wdir
@draw:
  jsr blinking
  bcc @show
  lda frame_lo
  and #1
  bne @others
@show:
  lda #0
  sta sa
  lda px
  sta sx
  lda jump
  beq @block
  lda py
  clc
  adc #4
  sta sy
  lda #9
  sta st
  jsr put
  jsr quad_right
  jsr put
  jmp @others
@block:
  lda py
  sta sy
  lda #1
  sta st
  jsr put_quad
@others:
  draw_totem
  lda #2
  sta sa
  lda wx
  sta sx
  lda #180
  sta sy
  lda #12
  sta st
  jsr put
  rts
