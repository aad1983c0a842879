; Meaning fixture mng_blink: mng_frozen's game over with a prompt that blinks (see mng_frozen.s;
; the truth is there). From life 0 until Start a row of 7 blocks on line 160 (x 96-151) shows for
; 16 frames and hides for 16; everything else, the player too, stays drawn just as it was.
PROMPT = 1
.include "mng_frozen.s"
