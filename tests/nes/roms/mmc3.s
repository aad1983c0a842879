; Mapper 4 (MMC3): both PRG layouts, both CHR layouts, mirroring, PRG RAM protect, and the
; scanline counter: clocked by A12 rises from $2006 writes (exact counts, reload, zero
; latch, disable) and by rendering (one clock per scanline, measured in CPU time).
.include "fixture.inc"

; NES 2.0, submapper 0: a plain MMC3 (not an MMC6), so $A001 protects PRG RAM (8 KiB).
.segment "HEADER"
  .byte "NES", $1A, 16, 4, $40, $08, $00, $00, $07, $00, 0, 0, 0, 0

boot_banks 31

.macro bank reg, value
  lda #reg
  sta $8000
  lda #value
  sta $8001
.endmacro

; One A12 rise through the address bus: $0000 then $1000 via $2006.
.macro a12_rise
  lda #$00
  sta PPUADDR
  sta PPUADDR
  lda #$10
  sta PPUADDR
  lda #$00
  sta PPUADDR
.endmacro

; Fails unless irq_count equals `n`, after giving a pending IRQ time to be taken.
.macro expect_irqs n, msg
  nop
  nop
  lda irq_count
  cmp #n
  fail_ne msg
.endmacro

; Fails unless, with PPUCTRL = `ctrl`, latch 60 fires 38 to 42 scanlines after latch 20.
.macro scanline_rate ctrl, what
  lda #ctrl
  sta PPUCTRL
  lda #20
  jsr time_irq
  lda count
  sta src
  lda count + 1
  sta src + 1
  lda #60
  jsr time_irq
  sec
  lda count
  sbc src
  sta count
  lda count + 1
  sbc src + 1
  sta count + 1
  count_at_least 38 * 114 / 14
  cmp #1
  fail_ne .concat(what, "latch 60 fired under 38 lines after latch 20")
  count_at_least 42 * 114 / 14
  cmp #0
  fail_ne .concat(what, "latch 60 fired over 42 lines after latch 20")
.endmacro

; A := 1 when the 16-bit count >= value, else 0.
.macro count_at_least value
  lda count
  cmp #<(value)
  lda count + 1
  sbc #>(value)
  lda #0
  rol
.endmacro

; The last bank stays at $E000 in both layouts, so this test runs from ROM: it is too
; big for the RAM the others run from.
.segment "CODE"
; Acknowledges (and disables) the IRQ, stops rendering so the counter stops too.
count_irq:
  pha
  sta $E000
  lda #$00
  sta PPUMASK
  inc irq_count
  pla
  rti

; count := CPU time from the start of vertical blank to the IRQ of latch A, in loop turns.
time_irq:
  sta tmp2
  lda #0
  sta count
  sta count + 1
  sta irq_count
  jsr wait_vblank
  lda tmp2
  sta $C000
  sta $C001
  sta $E001
  lda #$18     ; background from $0000, sprites from $1000: one A12 rise per scanline
  sta PPUMASK
  cli
time_loop:
  inc count
  bne :+
  inc count + 1
: lda irq_count
  beq time_loop
  sei
  rts

ram_main:
  sta $E000  ; the boot stub's write to $FFDD enabled the IRQ ($E001 odd); quiet it
  lda #<count_irq
  sta irq_vec
  lda #>count_irq
  sta irq_vec + 1

  ; PRG layout 0: R6 at $8000, R7 at $A000, second-last fixed at $C000.
  ldx #29
prg0_loop:
  stx loop
  lda #$06
  sta $8000
  stx $8001
  lda #$07
  sta $8000
  txa
  eor #$1F
  sta $8001
  expect $8000, loop, "layout 0: R6 not at $8000"
  lda loop
  eor #$1F
  cmp $A000
  fail_ne "layout 0: R7 not at $A000"
  expect $C000, #30, "layout 0: $C000 not the second-last bank"
  expect $E000, #31, "layout 0: $E000 not the last bank"
  ldx loop
  dex_loop prg0_loop

  ; PRG layout 1: R6 at $C000, second-last fixed at $8000.
  ldx #29
prg1_loop:
  stx loop
  lda #$46
  sta $8000
  stx $8001
  expect $C000, loop, "layout 1: R6 not at $C000"
  expect $8000, #30, "layout 1: $8000 not the second-last bank"
  ldx loop
  dex_loop prg1_loop

  ; CHR: R0/R1 2 KiB (low bit ignored), R2-R5 1 KiB; bit 7 swaps the halves.
  bank $00, 5
  bank $01, 10
  bank $02, 16
  bank $03, 17
  bank $04, 18
  bank $05, 19
  expect_ppu $0000, #4, "R0 not at $0000 or low bit kept"
  expect_ppu $0400, #5, "R0 second 1 KiB"
  expect_ppu $0800, #10, "R1 not at $0800"
  expect_ppu $0C00, #11, "R1 second 1 KiB"
  expect_ppu $1000, #16, "R2 not at $1000"
  expect_ppu $1400, #17, "R3 not at $1400"
  expect_ppu $1800, #18, "R4 not at $1800"
  expect_ppu $1C00, #19, "R5 not at $1C00"
  lda #$80
  sta $8000
  expect_ppu $0000, #16, "inverted: R2 not at $0000"
  expect_ppu $0C00, #19, "inverted: R5 not at $0C00"
  expect_ppu $1000, #4, "inverted: R0 not at $1000"
  expect_ppu $1C00, #11, "inverted: R1 not at $1C00"
  lda #$00
  sta $8000

  lda #0
  sta $A000
  expect_layout layout_vertical, "$A000=0 is not vertical"
  lda #1
  sta $A000
  expect_layout layout_horizontal, "$A000=1 is not horizontal"

  ; $A001 bit 6 write-protects PRG RAM; bit 7 keeps it enabled.
  lda #$22
  sta $6100
  lda #$C0
  sta $A001
  lda #$11
  sta $6100
  expect $6100, #$22, "write-protected PRG RAM took a write"
  lda #$80
  sta $A001
  lda #$11
  sta $6100
  expect $6100, #$11, "PRG RAM not writable again"

  ; Counter through $2006: latch 3, reloaded on the first rise, IRQ when it reaches 0.
  lda #0
  sta irq_count
  lda #3
  sta $C000
  sta $C001
  sta $E001
  cli
  a12_rise
  a12_rise
  a12_rise
  expect_irqs 0, "IRQ before the counter reached 0"
  a12_rise
  expect_irqs 1, "no IRQ when the counter reached 0"
  ; The handler's $E000 disabled it: four more rises bring no IRQ.
  a12_rise
  a12_rise
  a12_rise
  a12_rise
  expect_irqs 1, "IRQ while disabled"
  ; $C001 mid-count: the next rise reloads.
  sta $E001
  a12_rise
  a12_rise
  lda #$00
  sta $C001
  a12_rise
  a12_rise
  a12_rise
  expect_irqs 1, "$C001 did not reload the counter"
  a12_rise
  expect_irqs 2, "no IRQ after the reload"
  ; Latch 0: every rise raises the IRQ (the later MMC3 revision).
  lda #0
  sta $C000
  sta $C001
  sta $E001
  a12_rise
  expect_irqs 3, "latch 0: no IRQ on the first rise"
  sta $E001
  a12_rise
  expect_irqs 4, "latch 0: no IRQ on the second rise"
  sei

  ; With rendering: 40 more scanlines before the IRQ take 40 x 113.7 CPU cycles, about 325
  ; turns of the 14-cycle loop in time_irq. Sprites from $1000 clock at dot 260,
  ; the background from $1000 at dot 324: once per line either way.
  scanline_rate $08, "sprites at $1000: "
  scanline_rate $10, "background at $1000: "
  lda #$00
  sta PPUCTRL
  jmp pass
