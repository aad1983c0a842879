; Meaning fixture mng_foe: mng_thorns with its right strip of thorns turned into a switch that hurts
; a foe far from the player (see mng_thorns.s; the truth is there). The foe's life is drawn in the
; status bar and drops with nothing touching the player, and at zero something changes (the foe
; goes), but not where the player is: it is never the player's life.
FOE_SWITCH = 1
.include "mng_thorns.s"
