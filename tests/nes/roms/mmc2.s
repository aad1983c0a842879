; Mapper 9 (MMC2): 8 KiB PRG at $8000, the last three fixed; CHR latches on $0FD8/$0FE8
; exactly and on $1FD8-$1FDF/$1FE8-$1FEF.
MMC4 = 0
.include "fixture.inc"

.segment "HEADER"
  .byte "NES", $1A, 8, 8, $90, $00, 0, 0, 0, 0, 0, 0, 0, 0

.include "chr_latch.inc"
