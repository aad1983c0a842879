; Benchmark cartridge: raster scrolling. Every NMI copies OAM and resets the scroll; the
; main loop then waits into the picture and, every eight lines, sets a new horizontal and
; vertical scroll with the mid-frame $2006 / $2005 / $2005 / $2006 sequence (28 bands of
; a wave), then reads the pad and moves a block of sprites.

.segment "ZEROPAGE"
pad:     .res 1
ready:   .res 1
phase:   .res 1
band:    .res 1
move_x:  .res 1
move_y:  .res 1
temp:    .res 1

.include "bench.inc"

.segment "CODE"
reset:
  power_up
  jsr load_screen
  ; 16 sprites in a 4x4 block.
  ldx #0
@sprite:
  txa
  and #$30
  adc #80
  sta OAM,x                 ; Y: rows of 4
  txa
  lsr a
  lsr a
  sta OAM+1,x               ; tile
  lda #$02
  sta OAM+2,x
  txa
  and #$0C
  asl a
  adc #100
  sta OAM+3,x               ; X
  inx
  inx
  inx
  inx
  cpx #64
  bne @sprite
  lda #$F0
@hide:
  sta OAM,x
  inx
  bne @hide
  lda #$1E
  sta PPUMASK
  lda #$80
  sta PPUCTRL               ; NMI on

main:
  lda ready
  beq main
  lda #0
  sta ready
  ; Vblank and the first lines go by: about 2,400 CPU cycles from the NMI.
  ldy #4
@wait_outer:
  ldx #110
@wait:
  dex
  bne @wait
  dey
  bne @wait_outer
  lda #0
  sta band
@band:
  ; Scroll for this band: Y = band * 8 + wave, X = wave * 2; wave from the phase.
  lda band
  clc
  adc phase
  and #$0F
  tax
  lda wave,x
  sta temp
  lda band
  asl a
  asl a
  asl a
  clc
  adc temp
  tay                       ; Y scroll
  ; $2006 high: nametable 0, coarse Y bits 3-4, fine Y; $2005 Y; $2005 X; $2006 low.
  tya
  and #$07
  asl a
  asl a
  asl a
  asl a
  sta temp
  tya
  lsr a
  lsr a
  lsr a
  lsr a
  lsr a
  lsr a
  ora temp
  sta PPUADDR
  sty PPUSCROLL
  lda wave,x
  asl a
  sta PPUSCROLL
  tya
  asl a
  asl a
  and #$E0
  sta temp
  lda wave,x
  lsr a
  lsr a
  ora temp
  sta PPUADDR
  ; About eight lines (909 cycles) to the next band.
  ldx #170
@line:
  dex
  bne @line
  inc band
  lda band
  cmp #27
  bne @band
  inc phase
  jsr read_pad
  pad_axis move_x
  pad_axis move_y
  move_sprites 0, 64
  jmp main

nmi:
  pha
  lda #0
  sta OAMADDR
  lda #>OAM
  sta OAMDMA
  lda #$80
  sta PPUCTRL
  lda #0
  sta PPUSCROLL
  sta PPUSCROLL
  inc ready
  pla
irq:
  rti

wave:
  .byte 0, 2, 4, 6, 7, 8, 8, 7, 6, 4, 2, 0, 0, 1, 1, 0

.segment "VECTORS"
  .word nmi, reset, irq
