; Scene fixture: twin_health.
HEALTH_TWICE = 1
.include "scene_game.inc"
