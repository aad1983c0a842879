; Meaning fixture mng_runner: a game with a score and no life, whose game over keeps the player
; drawn. Things come in from the right along the player's row, one every 64 frames, 2 pixels a
; frame: three gems, then a rock, over and over. A gem the player touches is gone and scores a
; point. The rock ends the run: nothing moves any more and everything stays drawn (the picture
; holds still) until A is pressed, which starts a new run with no points. Start pauses the game
; (the picture holds still as well) and Start again goes on with the same run.
;   $30 points: 0 at start, +1 per gem taken, 0 again when A starts a new run   <- the truth
;       drawn as one block per point along the top (x 16, 24, ...; line 17)
;   $1A run over: 1 from the rock's touch until A
;   $1B paused: 1 between two presses of Start
; No life. The player stands at (120, 120).
.include "../../observe/roms/pattern_base.inc"
.include "prompt.inc"

tx     = $12            ; the thing's x; 0 none on screen
kind   = $13            ; things sent so far this run: every fourth is a rock
wait   = $14            ; frames until the next thing comes
left   = $15            ; blocks of the bar still to draw
held   = $16            ; the pad of the last frame
over   = $1A
paused = $1B
POINTS = $30
ROW    = 124

.segment "CODE"
init:
  centre_player
new_run:
  lda #0
  sta tx
  sta kind
  sta over
  sta POINTS
  lda #30
  sta wait
  rts

frame:
  newly_pressed held
  ldx over
  beq @not_over
  and #PAD_A
  beq @draw
  jsr new_run
  jmp @draw
@not_over:
  and #PAD_START
  beq @no_toggle
  lda paused
  eor #1
  sta paused
@no_toggle:
  lda paused
  bne @draw
  jsr walk
  lda tx
  bne @moving
  dec wait
  bne @draw
  lda #64
  sta wait
  lda #240
  sta tx
  inc kind
  jmp @draw
@moving:
  dec tx
  dec tx
  beq @draw              ; it went off on the left
  touch_at tx, #ROW
  bcc @draw
  lda kind
  and #3
  bne @gem
  lda #1                 ; the rock: the run is over, the rock stays where it hit
  sta over
  jmp @draw
@gem:
  lda #0
  sta tx
  inc POINTS
@draw:
  draw_player
  lda tx
  beq @bar
  lda kind
  and #3
  bne @gem_tile
  sprite_at tx, #ROW, #8, #3
  jmp @put
@gem_tile:
  sprite_at tx, #ROW, #7, #1
@put:
  jsr put
@bar:
  lda POINTS
  sta left
  block_bar #16, #16
.ifdef PROMPT
  blink_prompt over, 96, 7
  blink_prompt paused, 108, 4
.endif
  rts
