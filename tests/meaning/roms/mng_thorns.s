; Meaning fixture mng_thorns: hits that nothing on screen deals. Two strips of thorns lie on the
; floor under the player's row, drawn in the background (no sprite is there to touch). The player
; walks with the d-pad; stepping onto a strip costs a life on that frame, with no blink, no
; knock-back and no pause. A clock ticks down by itself and is drawn too; at zero it ends the game
; as well, so the game answers alike for both bytes except that the clock falls when left alone.
;   $40 life: 6 at start, -1 on the first frame the player's body is over a strip   <- the truth
;       drawn as one block per life along the top (x 16, 24, ...; line 17)
;   $44 clock: 8 at start, -1 every 96 frames whatever the player does; never a life
;       drawn as one block per tick on line 29 (x 16, 24, ...)
;   $1A game over: 1 once life or the clock is 0; from then on the player is not drawn and
;       nothing moves (the bars stay)
; The thorns cover x 72-79 and x 152-159 on line 136-143. The player starts at (40, 120); walking
; right for 100 frames and left for 100, over and over from frame 30, it steps onto thorns at
; about frames 47, 127, 191, 247, 327 and 391 (life 0: the game over).
;
; With FOE_SWITCH defined (mng_foe.s), the strip at 152-159 costs no life: it is a switch that drops a rock
; on a foe far away (a 16x16 block at (200, 56)), which loses a point of its own life, shown in a
; third bar; at zero the foe is gone.
;   $48 foe: 4 at start, -1 on the first frame the player's body is over the right strip; never
;       the player's life (drawn as one block per point on line 41)
;
; With LAVA defined (mng_lava.s), a strip burns the player again every BURN frames while its body
; stays over it: the same life lost on the step and then every 32 frames standing there.
.include "../../observe/roms/pattern_base.inc"

.ifndef FOE_X
FOE_X = 200
FOE_Y = 56
.endif

on     = $12            ; 1 while the player's body was over a strip on the last frame
tick   = $13            ; frames until the clock's next tick
left   = $14            ; blocks of a bar still to draw
burn   = $15            ; with LAVA: frames until a strip the player stands on burns again
BURN   = 32
over   = $1A
LIFE   = $40
CLOCK  = $44
FOE    = $48
PERIOD = 96

.segment "CODE"
init:
  lda #40
  sta px
  lda #120
  sta py
  lda #6
  sta LIFE
  lda #8
  sta CLOCK
  lda #PERIOD
  sta tick
  lda #4
  sta FOE
  ; The background: nothing but the two strips of thorns (tile 7) on tile row 17. Rendering
  ; is still off here.
  bit $2002
  lda #$20
  sta $2006
  lda #$00
  sta $2006
  ldx #0
  ldy #4
  lda #0
@clear:
  sta $2007
  inx
  bne @clear
  dey
  bne @clear
  lda #$22               ; row 17, column 9: $2229
  sta $2006
  lda #$29
  sta $2006
  lda #7
  sta $2007
  lda #$22               ; row 17, column 19: $2233
  sta $2006
  lda #$33
  sta $2006
  lda #7
  sta $2007
  bit $2002              ; scroll back to the top-left corner
  lda #0
  sta $2005
  sta $2005
  rts

frame:
  lda #$1E               ; background and sprites, also in the left column
  sta $2001
  lda over
  bne @bars
  jsr walk
  dec tick
  bne @thorns
  lda #PERIOD
  sta tick
  dec CLOCK
@thorns:
  ; The 16-pixel body is over the strip at 72-79 when px is 57-79, over 152-159 when 137-159.
  ldx #0
  lda px
  sec
  sbc #57
  cmp #23
  bcc @over_strip
  lda px
  sec
  sbc #137
  cmp #23
  bcs @clear_of_strips
@over_strip:
  ldx #1
  lda on
.ifdef LAVA
  beq @burn
  dec burn
  bne @clear_of_strips
@burn:
  lda #BURN
  sta burn
.else
  bne @clear_of_strips
.endif
.ifdef FOE_SWITCH
  lda px
  cmp #137
  bcc @life
  lda FOE
  beq @clear_of_strips
  dec FOE
  jmp @clear_of_strips
@life:
.endif
  dec LIFE
@clear_of_strips:
  stx on
  lda LIFE
  beq @end
  lda CLOCK
  bne @draw
@end:
  lda #1
  sta over
  jmp @bars
@draw:
  draw_player
.ifdef FOE_SWITCH
  lda FOE
  beq @bars
  sprite_at #FOE_X, #FOE_Y, #1, #1
  jsr put_quad
.endif
@bars:
  lda LIFE
  sta left
  block_bar #16, #16
  lda CLOCK
  sta left
  block_bar #16, #28
.ifdef FOE_SWITCH
  lda FOE
  sta left
  block_bar #16, #40
.endif
  rts
