; Where the CPU polls a real IRQ (the DMC's, from a one-byte sample) around the
; instructions that change I: after CLI and after a PLP that clears I, one more
; instruction runs first; after SEI the IRQ still comes in at once, pushing P with I set;
; after an RTI that clears I it comes in before the first instruction returned to.
.include "fixture.inc"

plain_board

seen_x = $20
seen_p = $21

; With I set: a one-byte sample with its IRQ on, and time for the fetch to raise it (the
; buffer may still hold the last sample's byte for up to 432 cycles).
.macro irq_pending
  .local wait
  lda #$8F
  sta APU_DMC_FREQ
  lda #0
  sta APU_DMC_LEN
  lda #$10
  sta APU_STATUS
  ldy #0
wait:
  dey
  bne wait
  lda APU_STATUS
  and #$80
  fail_eq "the DMC IRQ flag did not rise"
  lda #$FF
  sta seen_x
.endmacro

.segment "RAMCODE"
ram_main:
  lda #<record_irq
  sta irq_vec
  lda #>record_irq
  sta irq_vec + 1

  ; CLI: the next instruction runs before the IRQ.
  irq_pending
  ldx #0
  cli
  ldx #1
  ldx #2
  sei
  expect seen_x, #1, "IRQ after CLI not taken after exactly one more instruction"

  ; SEI right after CLI: polled before SEI sets I, so taken after SEI with I pushed set.
  irq_pending
  ldx #4
  cli
  sei
  ldx #5
  expect seen_x, #4, "IRQ not taken right after SEI"
  lda seen_p
  and #$04
  fail_eq "SEI's IRQ pushed P without I"

  ; PLP clearing I: as late as CLI.
  irq_pending
  ldx #0
  lda #$00
  pha
  plp
  ldx #1
  ldx #2
  sei
  expect seen_x, #1, "IRQ after PLP not taken after exactly one more instruction"

  ; RTI clearing I: taken before the instruction it returns to.
  irq_pending
  lda #>rti_target
  pha
  lda #<rti_target
  pha
  lda #$00
  pha
  ldx #7
  rti
rti_target:
  ldx #8
  ldx #9
  sei
  expect seen_x, #7, "IRQ after RTI not taken at once"
  jmp pass

; Records X and the pushed P, then drops the DMC IRQ flag ($4015 write).
record_irq:
  stx seen_x
  tsx
  lda $0101, x
  sta seen_p
  lda #0
  sta APU_STATUS
  rti
