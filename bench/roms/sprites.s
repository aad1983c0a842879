; Benchmark cartridge: keeps the PPU's sprite and background pipelines and the CPU busy
; the way a game does. 64 sprites bounce around (so scanlines overflow the 8-sprite
; limit), the background scrolls in both directions across two nametables, every NMI does
; an OAM DMA, rewrites one nametable row and a palette entry, and the main loop reads the
; pad, moves the sprites, runs an LFSR and plays two APU channels. No lag frames.

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
PPUSCROLL = $2005
PPUADDR   = $2006
PPUDATA   = $2007
OAMDMA    = $4014
PAD1      = $4016
OAM       = $0200           ; shadow OAM, copied by DMA every NMI

.segment "HEADER"
  .byte "NES", $1A, 1, 1, $01, $00   ; 16 KiB PRG, 8 KiB CHR, mapper 0, vertical mirroring
  .res 8, 0

.segment "ZEROPAGE"
frame_ready: .res 1         ; set by NMI, cleared by the main loop
scroll_x:    .res 1
scroll_y:    .res 1
nt_row:      .res 1         ; next nametable row the NMI rewrites (0-59)
pad:         .res 1
lfsr:        .res 2
sum:         .res 1
tmp:         .res 1
ticks:       .res 1
nt_sel:      .res 1         ; nametable select for the horizontal scroll

.segment "BSS"
dx: .res 64                 ; per-sprite velocity, two's complement
dy: .res 64

.segment "CODE"
reset:
  sei
  cld
  ldx #$FF
  txs
  inx
  stx PPUCTRL
  stx PPUMASK
  bit PPUSTATUS
@vblank1:
  bit PPUSTATUS
  bpl @vblank1
  txa
@clear:
  sta $00,x
  sta $0300,x
  sta $0400,x
  sta $0500,x
  sta $0600,x
  sta $0700,x
  inx
  bne @clear
@vblank2:
  bit PPUSTATUS
  bpl @vblank2

  ; Sprites: position, tile and attributes from the index; velocities 1-3 in each axis.
  ldx #0
@sprite:
  txa
  asl a
  asl a
  tay                       ; y = index * 4
  txa
  asl a
  asl a
  adc #16
  sta OAM,y                 ; Y
  txa
  and #$0F
  ora #$10
  sta OAM+1,y               ; tile
  txa
  and #$C3
  sta OAM+2,y               ; palette and flips
  txa
  asl a
  asl a
  asl a
  sta OAM+3,y               ; X
  txa
  and #$03
  clc
  adc #1
  sta dx,x
  txa
  lsr a
  lsr a
  and #$01
  clc
  adc #1
  sta dy,x
  inx
  cpx #64
  bne @sprite

  ; Palettes: 32 entries.
  lda #$3F
  sta PPUADDR
  lda #$00
  sta PPUADDR
  ldx #0
@palette:
  txa
  clc
  adc #$11
  sta PPUDATA
  inx
  cpx #32
  bne @palette

  ; Both nametables (and attribute tables): a pattern of tiles 0-15.
  lda #$20
  sta PPUADDR
  lda #$00
  sta PPUADDR
  ldy #8                    ; 8 x 256 bytes = $2000-$27FF
  ldx #0
@nametable:
  txa
  and #$0F
  sta PPUDATA
  inx
  bne @nametable
  dey
  bne @nametable

  lda #$01
  sta lfsr
  lda #$0F
  sta $4015                 ; pulses, triangle, noise on
  lda #$80
  sta PPUCTRL               ; NMI on, 8x8 sprites from $0000, background from $0000
  lda #$1E
  sta PPUMASK               ; background and sprites, left column shown

main:
  lda frame_ready
  beq main
  lda #0
  sta frame_ready
  jsr read_pad
  jsr move_sprites
  jsr churn
  jsr play
  jmp main

; Pad 1 into `pad`, A in bit 7 ... Right in bit 0.
read_pad:
  lda #1
  sta PAD1
  lda #0
  sta PAD1
  ldx #8
@bit:
  lda PAD1
  lsr a
  rol pad
  dex
  bne @bit
  rts

; Every sprite moves by its velocity and bounces off the screen edges; the pad's
; direction nudges sprite 0.
move_sprites:
  ldx #0
@next:
  txa
  asl a
  asl a
  tay
  lda OAM+3,y
  clc
  adc dx,x
  cmp #248
  bcc @x_ok
  lda dx,x                  ; bounce: negate the velocity and step back
  eor #$FF
  clc
  adc #1
  sta dx,x
  lda OAM+3,y
  clc
  adc dx,x
@x_ok:
  sta OAM+3,y
  lda OAM,y
  clc
  adc dy,x
  cmp #224
  bcc @y_ok
  lda dy,x
  eor #$FF
  clc
  adc #1
  sta dy,x
  lda OAM,y
  clc
  adc dy,x
@y_ok:
  sta OAM,y
  lda OAM+1,y               ; animate: next tile every pass
  eor #$01
  sta OAM+1,y
  inx
  cpx #64
  bne @next
  lda pad
  and #$01                  ; Right
  beq @no_right
  inc OAM+3
@no_right:
  lda pad
  and #$02                  ; Left
  beq @no_left
  dec OAM+3
@no_left:
  rts

; CPU work a game would spend on logic: 512 LFSR steps folded into a checksum.
churn:
  ldy #2
  ldx #0
@step:
  lda lfsr
  lsr a
  ror lfsr+1
  ror lfsr
  bcc @no_tap
  lda lfsr+1
  eor #$B4
  sta lfsr+1
@no_tap:
  lda lfsr
  adc sum
  sta sum
  dex
  bne @step
  dey
  bne @step
  rts

; Two pulse channels and noise follow the checksum.
play:
  lda sum
  and #$3F
  ora #$B0
  sta $4000
  lda sum
  sta $4002
  lda #$08
  sta $4003
  lda #$9F
  sta $4004
  lda lfsr
  sta $4006
  lda #$09
  sta $4007
  lda #$3A
  sta $400C
  lda sum
  and #$0F
  sta $400E
  lda #$08
  sta $400F
  rts

nmi:
  pha
  txa
  pha
  tya
  pha
  lda #>OAM
  sta OAMDMA
  ; One nametable row rewritten per frame, over both nametables.
  lda nt_row
  lsr a
  lsr a
  lsr a
  sta tmp                   ; row / 8 = high byte offset
  lda nt_row
  cmp #30
  bcc @first
  sbc #30                   ; rows 30-59 go to the second nametable ($2400)
  lsr a
  lsr a
  lsr a
  ora #$24
  bne @high
@first:
  lda tmp
  ora #$20
@high:
  sta PPUADDR
  lda nt_row
  cmp #30
  bcc @low_first
  sbc #30
@low_first:
  asl a
  asl a
  asl a
  asl a
  asl a
  sta PPUADDR
  ldx #32
  lda ticks
@row:
  sta PPUDATA
  clc
  adc #1
  and #$0F
  dex
  bne @row
  inc nt_row
  lda nt_row
  cmp #60
  bcc @row_done
  lda #0
  sta nt_row
@row_done:
  ; One palette entry changes.
  lda #$3F
  sta PPUADDR
  lda ticks
  and #$1F
  sta PPUADDR
  lda ticks
  and #$3F
  sta PPUDATA
  ; Scroll across both nametables: x every frame, y every other frame.
  inc scroll_x
  bne @same_table
  lda nt_sel
  eor #$01
  sta nt_sel
@same_table:
  lda ticks
  and #$01
  beq @no_y
  inc scroll_y
  lda scroll_y
  cmp #240
  bcc @no_y
  lda #0
  sta scroll_y
@no_y:
  lda scroll_x
  sta PPUSCROLL
  lda scroll_y
  sta PPUSCROLL
  lda nt_sel                ; NMI on, and the nametable the scroll is in
  ora #$80
  sta PPUCTRL
  inc ticks
  lda #1
  sta frame_ready
  pla
  tay
  pla
  tax
  pla
  rti

irq:
  rti

.segment "VECTORS"
  .word nmi, reset, irq

.segment "CHARS"
; 256 tiles of 16 bytes: each tile's planes from its number, so every tile differs.
.repeat 256, tile
  .repeat 8, row
    .byte <((tile * 7) ^ (row * 37))
  .endrepeat
  .repeat 8, row
    .byte <((tile * 13) + (row * 11))
  .endrepeat
.endrepeat
