; Meaning fixture mng_pace_finish: mng_pace as a race against the clock (see mng_pace.s; the truth
; is there). The shown time stops at the finish line, which nothing touches, and the next race sets
; it back: neither a score nor a loss.
FINISH_SWITCH = 1
.include "mng_pace.s"
