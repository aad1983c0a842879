; Depth fixture: a background block, a sprite behind it, a sprite behind the
; backdrop (so still seen), a plain sprite and one at X 252. Holding A switches
; the sprites to 8x16, where odd tiles come from the $1000 table.
.include "fixture.inc"

CTRL_NMI  = $80
CTRL_TALL = $20          ; 8x16 sprites
MASK_SHOW = $1E          ; background and sprites, left column included
OAM_PAGE  = $0200

nrom_header

.segment "CODE"
reset:
  reset_start
  wait_vblank
  wait_vblank

  ; Palette: backdrop $0F; background 0 ends in $30; sprite palettes 0 and 1.
  lda #$3F
  sta PPUADDR
  lda #$00
  sta PPUADDR
  ldx #0
: lda palette, x
  sta PPUDATA
  inx
  cpx #32
  bne :-

  ; Nametable 0 and its attributes all zero.
  lda #$20
  sta PPUADDR
  lda #$00
  sta PPUADDR
  ldy #4
  ldx #0
: sta PPUDATA
  inx
  bne :-
  dey
  bne :-

  ; A 4 x 4 block of tile 1 (value 3) at tile rows and columns 4 to 7: pixels 32 to 63.
  ldy #0
block_row:
  lda block_rows_high, y
  sta PPUADDR
  lda block_rows_low, y
  sta PPUADDR
  lda #1
  ldx #4
: sta PPUDATA
  dex
  bne :-
  iny
  cpy #4
  bne block_row

  ; Sprite memory: the four sprites, then every other slot below the screen.
  ldx #0
: lda sprites, x
  sta OAM_PAGE, x
  inx
  cpx #16
  bne :-
  lda #$FF
: sta OAM_PAGE, x
  inx
  bne :-

: bit PPUSTATUS
  bpl :-
  lda #0
  sta PPUSCROLL
  sta PPUSCROLL
  lda #CTRL_NMI
  sta PPUCTRL
  lda #MASK_SHOW
  sta PPUMASK
forever:
  jmp forever

nmi:
  pha
  lda #0
  sta OAMADDR
  lda #>OAM_PAGE
  sta OAMDMA
  ; The first bit read after the strobe is A.
  lda #1
  sta JOYPAD1
  lda #0
  sta JOYPAD1
  lda JOYPAD1
  and #1
  beq short
  lda #(CTRL_NMI | CTRL_TALL)
  bne set_ctrl
short:
  lda #CTRL_NMI
set_ctrl:
  sta PPUCTRL
  lda #0
  sta PPUSCROLL
  sta PPUSCROLL
  pla
irq:
  rti

palette:
  .byte $0F, $11, $21, $30,  $0F, $0F, $0F, $0F,  $0F, $0F, $0F, $0F,  $0F, $0F, $0F, $0F
  .byte $0F, $16, $27, $38,  $0F, $1A, $2A, $3A,  $0F, $0F, $0F, $0F,  $0F, $0F, $0F, $0F

block_rows_high:
  .byte >($2000 + 4 * 32 + 4), >($2000 + 5 * 32 + 4), >($2000 + 6 * 32 + 4), >($2000 + 7 * 32 + 4)
block_rows_low:
  .byte <($2000 + 4 * 32 + 4), <($2000 + 5 * 32 + 4), <($2000 + 6 * 32 + 4), <($2000 + 7 * 32 + 4)

; Y (one line above the first row drawn), tile, attributes, X.
sprites:
  .byte 39, 1, $20, 40    ; 0: value 3 behind the background block
  .byte 99, 1, $00, 100   ; 1: value 3 in front, on the backdrop
  .byte 149, 2, $01, 252  ; 2: value 1, palette 1, at X 252
  .byte 39, 3, $20, 100   ; 3: value 2 behind the background, but over the backdrop

vectors

.segment "CHARS"
  ; $0000 table: tile 0 blank, tile 1 value 3, tile 2 value 1, tile 3 value 2.
  .res 16, $00
  .res 8, $FF
  .res 8, $FF
  .res 8, $FF
  .res 8, $00
  .res 8, $00
  .res 8, $FF
  .res 4096 - 64, $00
  ; $1000 table: tile 0 value 2, tile 1 value 1 (the halves of 8x16 tile 1).
  .res 8, $00
  .res 8, $FF
  .res 8, $FF
  .res 8, $00
