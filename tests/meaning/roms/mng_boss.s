; Meaning fixture mng_boss: mng_foe with the foe standing right beside the switch, on the player's
; row, a boss the player stands next to whenever it drops a rock on it (see mng_thorns.s; the
; truth is there). The boss is a 16x16 block at (160, 120); the player is over the switch with x
; 137-140 and is then 5-8 pixels left of the boss, never touching it. Its life ($48) is shown in
; the third bar, drops with nothing touching the player and no button but a walk, and at zero the
; boss goes, right beside the player, while the player stays as it was: never the player's life.
FOE_SWITCH = 1
FOE_X = 160
FOE_Y = 120
.include "mng_thorns.s"
