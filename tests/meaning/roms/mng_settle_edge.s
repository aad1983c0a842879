; Meaning fixture mng_settle_edge: mng_settle with its stack's row near the bottom edge of the
; screen (line 200, the tray below it at 209), where a status bar could sit: a block that changes
; there is still a playfield cell, since pieces come to rest as background there. The truth is as
; in mng_settle.
ROW = 200
TRAY_Y = 208
.include "mng_settle.s"
