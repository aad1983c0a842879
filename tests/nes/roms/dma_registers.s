; Open bus: a $4015 read leaves the external bus alone, and OAM DMA from an empty page
; copies whatever the bus last held.
; The 2A03 selects $4015-$4017 by the CPU's address bus, then by the low five bits of
; whatever address is on the internal bus: a DMA reading while the CPU is halted on an
; access at $4000-$401F reads those registers wherever it points, and a DMA reading
; $40xx while the CPU is elsewhere gets open bus.
;  - OAM DMA from page $40 (CPU halted on the next opcode fetch, in RAM) must neither
;    clear the frame IRQ flag nor clock the pads.
;  - OAM DMA halting the CPU on its opcode fetch at $4000 (a STA ($10),Y to $4014 run
;    from $3FFE, its opcode and operand read back from the PPU's data latch and read
;    buffer) reads $4015 at offset $15 of its page (the byte lands in OAM, the frame IRQ
;    flag clears) and clocks the pads at every offset ending $16 or $17 (eight times
;    each, for a pad all its buttons); the opcode then fetched from $4000
;    is the open bus the DMA left, the page's last byte, an RTS.
;  - DMC DMA fetching $xx16 while the CPU reads $4017 clocks pad 1 as well.
;  - DMC DMA fetching $xx15 while the CPU reads $4000 clears the frame IRQ flag: with
;    the flag set and interrupts on, an IRQ handler that never reads $4015 is entered
;    again after every RTI, and the main program only runs on once a sample fetch has
;    cleared the flag that way.
.include "fixture.inc"

plain_board

entries = $20

; About 33,000 cycles: longer than one four-step frame sequence.
.macro wait_frame_sequence
  .local outer, inner
  ldy #26
outer:
  ldx #0
inner:
  dex
  bne inner
  dey
  bne outer
.endmacro

; Four-step mode restarted, its IRQ flag set once the sequence has run, the pads strobed.
.macro fresh_sequence
  lda #$00
  sta APU_FRAME
  wait_frame_sequence
  strobe_pads
.endmacro

.segment "RAMCODE"
ram_main:
  ; $4015 drives only the 2A03's internal bus: a dummy read of it (LDA $40F5,X crossing
  ; into $41xx) leaves the external bus, read next from nothing at $4115, holding $40.
  lda #$40
  sta APU_FRAME
  lda #$01
  sta APU_STATUS
  lda #$08
  sta $4003  ; pulse 1 length loaded: $4015 reads $01
  ldx #$20
  lda $40F5, x
  cmp #$40
  fail_ne "a dummy $4015 read changed the external open bus"

  ; OAM DMA from open bus: the halt cycle re-reads the next opcode (NOP, $EA), and every
  ; get then finds the byte the last put left on the bus.
  lda #0
  sta $2003
  lda #$50
  sta OAM_DMA
  nop
  ldx #1  ; each sprite's tile byte (attribute bytes read back with bits 2-4 clear)
open_oam:
  stx $2003
  lda $2004
  cmp #$EA
  fail_ne "OAM DMA from open bus did not copy the bus"
  inx
  inx
  inx
  inx
  cpx #1
  bne open_oam
  lda #0
  sta APU_STATUS

  ; Four-step mode with the IRQ flag allowed; I stays set.
  fresh_sequence
  lda #$40
  sta OAM_DMA
  lda APU_STATUS
  and #$40
  fail_eq "OAM DMA from page $40 read $4015 (frame IRQ flag cleared)"
  ; Eight zeros (nothing held), unless the DMA clocked the pad.
  ldx #8
pad_loop:
  lda PAD1
  and #1
  fail_ne "OAM DMA from page $40 clocked the pad"
  dex
  bne pad_loop

  ; The page for the DMA from $4000: $00 everywhere, RTS last.
  ldx #0
  lda #0
fill_page:
  sta $0700, x
  inx
  bne fill_page
  lda #$60
  sta $07FF
  lda #<$4014
  sta $10
  lda #>$4014
  sta $11
  ; The read buffer holds $10, the operand of STA ($10),Y.
  bit PPUSTATUS
  lda #$24
  sta PPUADDR
  lda #$00
  sta PPUADDR
  lda #$10
  sta PPUDATA
  lda #$24
  sta PPUADDR
  lda #$00
  sta PPUADDR
  lda PPUDATA
  fresh_sequence
  lda #$91  ; STA (zp),Y into the PPU's data latch, and OAM DMA starts at OAM $91
  sta $2003
  lda #$07
  ldy #0
  jsr $3FFE
  lda #$91 + $15
  sta $2003
  lda $2004
  cmp #$40
  fail_ne "OAM DMA at offset $15 with the CPU at $4000 did not read $4015"
  lda APU_STATUS
  and #$40
  fail_ne "OAM DMA reading $4015 did not clear the frame IRQ flag"
  ; Offsets $16, $36 ... $F6 clock pad 1 eight times: its buttons are all out.
  lda PAD1
  and #1
  fail_eq "OAM DMA with the CPU at $4000 did not clock pad 1 at each $x6"

  ; A looping sample at the fastest rate: a fetch every 432 cycles, one in 32 at $xx15.
  dmc_loop_fastest

  ; Pad 2 reads for about ten frames; pad 1, never read, must have moved. The loop is 19
  ; cycles: the fetches at $xx16 (every 13,824 cycles) meet each of its cycles in turn.
  strobe_pads
  ldy #64
  ldx #0
pad2_loop:
  lda PAD1 + 1
  lda PAD1 + 1
  nop
  lda PAD1 + 1
  dex
  bne pad2_loop
  dey
  bne pad2_loop
  ldx #8
zeros_loop:
  lda PAD1
  and #1
  bne pad1_moved
  dex
  bne zeros_loop
  lda #1
  cmp #0
  fail_ne "DMC DMA fetching $xx16 during $4017 reads never clocked pad 1"
pad1_moved:

  lda #<stall_irq
  sta irq_vec
  lda #>stall_irq
  sta irq_vec + 1
  lda #0
  sta entries
  lda APU_STATUS
  cli
wait_entry:
  lda entries
  beq wait_entry
  ; Here only once the flag was cleared without a $4015 read.
  sei
  lda #$40
  sta APU_FRAME
  lda #0
  sta APU_STATUS
  jmp pass

; Reads $4000 (nothing there answers) on both kinds of cycle, never $4015.
stall_irq:
  inc entries
  .repeat 6
    lda $4000
    lda $4000
    bit tmp
  .endrepeat
  rti
