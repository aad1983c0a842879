; Meaning fixture mng_lava: mng_thorns' strips turned into lava that burns the player on the step
; and again every 32 frames while it stands there (see mng_thorns.s; the truth is there). Walking
; right from frame 30 for 20 frames the player stops over the left strip (x 60) and stands in it:
; life 6 goes on the step (about frame 47) and then every 32 frames, with nothing touching it and
; no button held, to 0 (the game over, about frame 207). The clock beside it falls by itself.
LAVA = 1
.include "mng_thorns.s"
