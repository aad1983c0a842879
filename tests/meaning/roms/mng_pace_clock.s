; Meaning fixture mng_pace_clock: mng_pace with its status bar showing a play clock that a new run
; does not set back, and its distance drawn nowhere (see mng_pace.s; the truth is there). Both stop
; when the run ends; neither is a score: no score is to be learned.
CLOCK_SWITCH = 1
.include "mng_pace.s"
