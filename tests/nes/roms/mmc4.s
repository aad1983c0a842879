; Mapper 10 (MMC4): 16 KiB PRG at $8000, the last fixed; CHR latches on whole tile rows.
MMC4 = 1
.include "fixture.inc"

.segment "HEADER"
  .byte "NES", $1A, 8, 8, $A0, $00, 0, 0, 0, 0, 0, 0, 0, 0

.include "chr_latch.inc"
