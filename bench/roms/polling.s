; Benchmark cartridge: a title screen that polls PPUSTATUS all frame. NMI stays off; the
; main loop waits for vblank in a BIT $2002 / BPL loop, copies OAM and sets the status
; bar's scroll, waits for sprite 0 to clear and then to hit under the status bar (BIT /
; BVS, BIT / BVC), scrolls the playfield from there and moves a few sprites by the pad.
; Nearly every CPU cycle is spent reading $2002.

.segment "ZEROPAGE"
pad:      .res 1
scroll_x: .res 1
frames:   .res 1

.include "bench.inc"

.segment "CODE"
reset:
  power_up
  jsr load_screen
  ; Sprite 0: a solid tile at the status bar's bottom edge (line 31); seven more sprites
  ; in a row below, moved by the pad.
  lda #30
  sta OAM
  lda #1
  sta OAM+1
  lda #0
  sta OAM+2
  lda #200
  sta OAM+3
  ldx #4
@sprite:
  txa
  asl a
  asl a
  adc #96
  sta OAM,x                 ; Y
  txa
  lsr a
  lsr a
  ora #$10
  sta OAM+1,x               ; tile
  lda #$01
  sta OAM+2,x               ; palette 1
  txa
  asl a
  sta OAM+3,x               ; X
  inx
  inx
  inx
  inx
  cpx #32
  bne @sprite
  ldx #32
  lda #$F0                  ; the rest below the picture
@hide:
  sta OAM,x
  inx
  bne @hide
  lda #$1E
  sta PPUMASK               ; background and sprites, left column too

frame:
@vblank:
  bit PPUSTATUS
  bpl @vblank
  lda #0
  sta OAMADDR
  lda #>OAM
  sta OAMDMA
  lda #0
  sta PPUCTRL               ; status bar from nametable 0, unscrolled
  sta PPUSCROLL
  sta PPUSCROLL
@sprite0_clear:
  bit PPUSTATUS
  bvs @sprite0_clear
@sprite0_hit:
  bit PPUSTATUS
  bvc @sprite0_hit
  lda scroll_x              ; the playfield scrolls from the line of the hit on
  sta PPUSCROLL
  lda #0
  sta PPUSCROLL
  inc frames
  lda frames
  and #1
  clc
  adc scroll_x
  sta scroll_x
  jsr read_pad
  ; Right / Left move the row of sprites, Down / Up move it vertically.
  pad_axis move_x
  pad_axis move_y
  move_sprites 4, 32
  jmp frame

nmi:
irq:
  rti

.segment "BSS"
move_x: .res 1
move_y: .res 1

.segment "VECTORS"
  .word nmi, reset, irq
