; A tiny cartridge for the headless proof's checks. Sprite 0 (a solid block) walks right
; under Right and left under Left; the background is tile 0 everywhere. The first PRG byte
; picks a fault, so one image serves every failing check:
;   0  none: the proof passes
;   1  Left walks right too (the flipped rule cannot move the sprite back)
;   2  the background colour changes every frame (the picture never comes back)
;   3  the background uses blank tile 2, so tile 0 is nowhere on screen
;   4  sprite 0 sits below the picture (no visible sprite pixels)

.include "fixture.inc"

oam       = $0200
pad       = $10
nmi_seen  = $11
frames    = $12

nrom_header

.segment "CODE"
mode:
  .byte 0

reset:
  reset_start
  bit PPUSTATUS
  wait_vblank                   ; two vertical blanks: the PPU is warm
  wait_vblank

  ; Palettes: backdrop $0F, background colour 1 $21, sprite colour 3 $16.
  lda #$3F
  sta PPUADDR
  lda #$00
  sta PPUADDR
  ldx #0
: lda palettes, x
  sta PPUDATA
  inx
  cpx #32
  bne :-

  ; Nametable 0: 960 tiles, then 64 attribute bytes of 0.
  lda #$20
  sta PPUADDR
  lda #$00
  sta PPUADDR
  lda #0
  ldx mode
  cpx #3
  bne :+
  lda #2
: ldy #0
  ldx #0
fill:
  sta PPUDATA
  iny
  bne :+
  inx
: cpx #3
  bne fill
  cpy #$C0
  bne fill
  lda #0
  ldx #64
: sta PPUDATA
  dex
  bne :-

  ; Sprites: all hidden but sprite 0, tile 1, palette 0.
  lda #$FF
  ldx #0
: sta oam, x
  inx
  bne :-
  lda #100
  ldx mode
  cpx #4
  bne :+
  lda #$F0
: sta oam
  lda #1
  sta oam + 1
  lda #0
  sta oam + 2
  lda #64
  sta oam + 3

  lda #0
  sta PPUSCROLL
  sta PPUSCROLL
  sta nmi_seen
  sta frames
  lda #$80                      ; NMI on, 8 x 8 sprites, both tables at $0000
  sta PPUCTRL
  lda #$1E                      ; background and sprites, left column included
  sta PPUMASK

main:
  lda nmi_seen
  beq main
  lda #0
  sta nmi_seen

  lda #1                        ; strobe, then eight bits: A B Select Start Up Down Left Right
  sta JOYPAD1
  lda #0
  sta JOYPAD1
  ldx #8
: lda JOYPAD1
  lsr a
  rol pad
  dex
  bne :-

  lda pad
  and #$01
  beq :+
  inc oam + 3
: lda pad
  and #$02
  beq main
  lda mode
  cmp #1
  beq :+
  dec oam + 3
  jmp main
: inc oam + 3
  jmp main

nmi:
  pha
  lda #>oam
  sta OAMDMA
  lda mode
  cmp #2
  bne :+
  bit PPUSTATUS
  lda #$3F
  sta PPUADDR
  lda #$01                      ; background colour 1, which covers the screen
  sta PPUADDR
  lda frames
  and #$0F
  sta PPUDATA
: lda #0
  sta PPUSCROLL
  sta PPUSCROLL
  lda #$80
  sta PPUCTRL
  inc frames
  lda #1
  sta nmi_seen
  pla
irq:
  rti

palettes:
  .byte $0F, $21, $21, $21,  $0F, $21, $21, $21,  $0F, $21, $21, $21,  $0F, $21, $21, $21
  .byte $0F, $16, $16, $16,  $0F, $16, $16, $16,  $0F, $16, $16, $16,  $0F, $16, $16, $16

vectors

.segment "CHARS"
  ; Tile 0: solid colour 1. Tile 1: solid colour 3. Tile 2 and the rest: blank.
  .byte $FF, $FF, $FF, $FF, $FF, $FF, $FF, $FF, $00, $00, $00, $00, $00, $00, $00, $00
  .byte $FF, $FF, $FF, $FF, $FF, $FF, $FF, $FF, $FF, $FF, $FF, $FF, $FF, $FF, $FF, $FF
