; Meaning fixture mng_settle_late: mng_settle with the row drawn from the stack as it was a frame
; before, as a game that draws its background from a queue does: the landed block shows in the
; background one frame after the piece's sprite went. The truth is as in mng_settle.
ROW = 112
TRAY_Y = 120
LATE = 1
.include "mng_settle.s"
