; Scene fixture: stack_health.
HEALTH_IN_STACK = 1
.include "scene_game.inc"
