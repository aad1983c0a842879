; Meaning fixture mng_midbar: mng_status with its bar of lives drawn in the middle of the screen
; (OAM Y 80, x 96-135), where a status bar does not sit: a compact box there is taken for a
; playfield cell or a piece, not for a number the game shows. The truth is as in mng_status.
BAR_Y = 80
BAR_X = 96
.include "mng_status.s"
