; Pattern fixture obs_stale: the game-over screen turns sprite rendering off (see obs_gameover.inc).
HIDE_BY_MASK = 1
.include "obs_gameover.inc"
