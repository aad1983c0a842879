; Meaning fixture mng_blink_pause: mng_runner with prompts that blink (see mng_runner.s; the truth
; is there). From the rock's touch until A a row of 7 blocks on line 160 (x 96-151), and while the
; game is paused a row of 4 (x 108-139), each shows for 16 frames and hides for 16; everything
; else, the player too, stays drawn just as it was.
PROMPT = 1
.include "mng_runner.s"
