; Pattern fixture obs_fade: the game-over screen paints every sprite colour black (see obs_gameover.inc).
.include "obs_gameover.inc"
