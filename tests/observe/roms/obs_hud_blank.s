; Pattern fixture obs_hud_blank: a walker that switches rendering off low on the screen every
; frame (for more time to write video memory, or to keep sprites off a status bar) and on again
; near the top of the next picture. PPUMASK as the frame ends shows no sprites, yet the player is
; drawn on every frame.
;   $10, $11 the player's top-left corner   <- the player
; The player starts at (120, 120) and walks with the d-pad; the totem stands at (40, 40).
.include "pattern_base.inc"

.segment "CODE"
init:
  centre_player
  rts

frame:
  lda #$14               ; sprites on again for this picture
  sta $2001
  jsr walk
  draw_player
  draw_totem
  ldy #16                ; about 20,000 cycles: rendering goes off near line 190
@outer:
  ldx #0
@inner:
  dex
  bne @inner
  dey
  bne @outer
  lda #$00
  sta $2001
  rts
