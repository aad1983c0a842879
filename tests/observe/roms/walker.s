; Scene fixture: walker.
.include "scene_game.inc"
