; Scene fixture: shuffle.
SHUFFLE = 1
.include "scene_game.inc"
