; Scene fixture: select_start.
HOLD_SELECT_START = 1
.include "scene_game.inc"
