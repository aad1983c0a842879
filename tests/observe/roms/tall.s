; Scene fixture: tall.
TALL = 1
.include "scene_game.inc"
