; The pad strobe ($4016 bit 0) reaches the pads only where a get cycle turns into a put
; cycle. LSR $4016 after the pad has shifted out its eight buttons reads a 1, writes that
; back (strobe high for one cycle) and then writes 0: the one-cycle pulse reloads the pad
; only when it falls on a get cycle. Two such blocks 57 cycles apart put the pulse on
; both kinds of cycle, so exactly one of them reloads (no buttons held: a reload reads 0,
; an exhausted pad reads 1). A strobe held for four cycles always reloads.
.include "fixture.inc"

plain_board

; A strobe and the pad's eight buttons read out: from here it reads 1 until reloaded.
.macro exhaust_pad
  strobe_pads
  .repeat 8
    lda PAD1
  .endrepeat
.endmacro

; 57 cycles, no branches: strobe, eight reads, the pulse, one read into `result`.
.macro pulse_block result
  exhaust_pad
  lsr PAD1
  lda PAD1
  sta result
.endmacro

.segment "RAMCODE"
ram_main:
  pulse_block tmp
  pulse_block tmp2
  lda tmp
  eor tmp2
  and #1
  fail_eq "a one-cycle strobe reloads on both cycle kinds (or on neither)"

  ; A strobe held across a get-to-put edge always reloads.
  exhaust_pad
  strobe_pads
  lda PAD1
  and #1
  fail_ne "a strobe held for four cycles does not reload"
  jmp pass
