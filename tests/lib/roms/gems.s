; A fixture for collect challenges: a one-sprite player walks 1 px a frame with the d-pad
; and picks up three 8x8 gems. A touched gem stays on screen for three more frames before it
; goes, so the pictures show the player overlapping it, as most games do.
;
; Sprites (8x8, pattern table $0000): slot 0 the player, slots 1-3 the gems, the rest hidden.
; Zero page: $00 NMI flag, $01 pad, $02 px, $03 py, $04-$06 gem states
; (0 on screen, 1-3 taken and still shown for that many frames, $80 gone).

.include "fixture.inc"

OAM      = $0200
PAD_UP    = $08
PAD_DOWN  = $04
PAD_LEFT  = $02
PAD_RIGHT = $01
GONE      = $80
SHOWN_AFTER_TOUCH = 3

nmi_flag = $00
pad      = $01
px       = $02
py       = $03
gem      = $04           ; three states

nrom_header

.segment "CODE"
gem_x: .byte 40, 200, 120
gem_y: .byte 120, 120, 40

reset:
  reset_start
  stx $4010
  bit $2002
@vblank1:
  bit $2002
  bpl @vblank1
  lda #0
@zero:
  sta $00,x
  inx
  bne @zero
  lda #$FF
@hide:
  sta OAM,x
  inx
  bne @hide
@vblank2:
  bit $2002
  bpl @vblank2
  lda #$3F
  sta $2006
  lda #$00
  sta $2006
@palette:
  lda palette,x
  sta $2007
  inx
  cpx #32
  bne @palette
  lda #120
  sta px
  sta py
  jsr build_oam
  lda #$80               ; NMI on, 8x8 sprites and background from $0000
  sta $2000
  lda #$14               ; sprites only, also in the leftmost column
  sta $2001

main:
  lda nmi_flag
  beq main
  lda #0
  sta nmi_flag
  jsr read_pad
  jsr walk
  jsr take_gems
  jsr build_oam
  jmp main

; pad: A B Select Start Up Down Left Right, bit 7 first.
read_pad:
  lda #1
  sta $4016
  lda #0
  sta $4016
  ldx #8
@bit:
  lda $4016
  lsr a
  rol pad
  dex
  bne @bit
  rts

walk:
  lda pad
  and #PAD_LEFT
  beq @right
  dec px
@right:
  lda pad
  and #PAD_RIGHT
  beq @up
  inc px
@up:
  lda pad
  and #PAD_UP
  beq @down
  dec py
@down:
  lda pad
  and #PAD_DOWN
  beq @done
  inc py
@done:
  rts

; A gem is touched when the two 8x8 boxes overlap: px - gx and py - gy both in -7..7.
take_gems:
  ldx #0
@next:
  lda gem,x
  beq @present
  bmi @skip              ; gone
  dec gem,x              ; taken: shown a little longer
  bne @skip
  lda #GONE
  sta gem,x
  jmp @skip
@present:
  lda px
  sec
  sbc gem_x,x
  clc
  adc #7
  cmp #15
  bcs @skip
  lda py
  sec
  sbc gem_y,x
  clc
  adc #7
  cmp #15
  bcs @skip
  lda #SHOWN_AFTER_TOUCH
  sta gem,x
@skip:
  inx
  cpx #3
  bne @next
  rts

; OAM Y is one line above the sprite's first row.
build_oam:
  ldy py
  dey
  sty OAM
  lda #1
  sta OAM+1
  lda #0
  sta OAM+2
  lda px
  sta OAM+3
  ldx #0
  ldy #4
@gem:
  lda gem,x
  bmi @hidden
  lda gem_y,x
  sec
  sbc #1
  sta OAM,y
  lda #2
  sta OAM+1,y
  lda #1
  sta OAM+2,y
  lda gem_x,x
  sta OAM+3,y
  jmp @placed
@hidden:
  lda #$FF
  sta OAM,y
@placed:
  iny
  iny
  iny
  iny
  inx
  cpx #3
  bne @gem
  rts

nmi:
  pha
  lda #$00
  sta $2003
  lda #>OAM
  sta $4014
  lda #1
  sta nmi_flag
  pla
irq:
  rti

palette:
  .byte $0F, $00, $10, $30,  $0F, $00, $10, $30,  $0F, $00, $10, $30,  $0F, $00, $10, $30
  .byte $0F, $16, $27, $30,  $0F, $2A, $1A, $30,  $0F, $16, $27, $30,  $0F, $16, $27, $30

vectors

.segment "CHARS"
  .res 16, $00                                          ; tile 0: empty
  .byte $FF, $FF, $FF, $FF, $FF, $FF, $FF, $FF           ; tile 1: the player, solid
  .byte $00, $00, $00, $00, $00, $00, $00, $00
  .byte $18, $3C, $7E, $FF, $FF, $7E, $3C, $18           ; tile 2: a gem
  .byte $18, $3C, $7E, $FF, $FF, $7E, $3C, $18
