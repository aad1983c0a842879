; Meaning fixture mng_pace: a runner whose score is the distance run. The player stands at
; (120, 120) (the d-pad walks it; the runs here hold none) while the ground runs under it: a rock comes in from the right along the player's row
; 2 pixels a frame, 40 frames after a run starts. Every 2 frames of running is one more point of
; distance. The rock ends the run: nothing moves and everything stays drawn (the picture holds
; still) until A, which starts a new run at 0 points. Nothing ever vanishes: no point comes with a
; pick-up. The points are shown at the top left as two blocks (the status bar of a game with few
; tiles): the first block's colour is their bits 0-1, the second's bits 1-2. A step changes the
; first block, and the second only from an odd value: as digit glyphs do, the pixels a step changes
; differ from one value to the next.
;   $30/$31 distance points, 16-bit: 0 at a run's start, +1 every 2 frames of running, 0 again
;           when A starts a new run   <- the truth (the low byte $30)
;   $1A run over: 1 from the rock's touch until A
;   $34 frames of running towards the next point, stepping every frame (0-1, then 0 again)
; The frame counter of the loop ($08/$09) steps every frame, frozen or not, and is drawn nowhere.
; With CLOCK_SWITCH (mng_pace_clock.s) the blocks show a play clock instead, $32/$33: +1 every 2
; frames of running, stopped while the run is over, but kept when A starts a new run (the time
; played since power-on); the distance is then drawn nowhere. Neither is a score the game shows.
; With FINISH_SWITCH (mng_pace_finish.s) no rock comes: the run is a race that ends at the finish
; line after 80 frames (40 steps) with nothing touched, the blocks showing the race's time ($30),
; which A sets back for the next race. A race's time is no score and its end no loss.
; No life.
.include "../../observe/roms/pattern_base.inc"

tx     = $12            ; the rock's x; 0 none on screen
wait   = $14            ; frames until the rock comes
held   = $16            ; the pad of the last frame
over   = $1A
POINTS = $30
CLOCK  = $32
step   = $34
ROW    = 124

.segment "CODE"
init:
  centre_player
new_run:
  lda #0
  sta tx
  sta over
  sta POINTS
  sta POINTS+1
  sta step
  lda #40
  sta wait
  rts

frame:
  newly_pressed held
  ldx over
  beq @running
  and #PAD_A
  beq @draw
  jsr new_run
  jmp @draw
@running:
  jsr walk
  inc step               ; two frames of running make a point of distance (and of play time)
  lda step
  cmp #2
  bcc @rock
  lda #0
  sta step
  inc POINTS
  bne :+
  inc POINTS+1
:
  inc CLOCK
  bne @rock
  inc CLOCK+1
@rock:
.ifdef FINISH_SWITCH
  lda POINTS             ; the finish line: the race is over after 40 steps, with nothing touched
  cmp #40
  bcc @draw
  lda #1
  sta over
  jmp @draw
.endif
  lda tx
  bne @moving
  dec wait
  bne @draw
  lda #240
  sta tx
  jmp @draw
@moving:
  dec tx
  dec tx
  bne :+
  lda #40                ; it went off on the left: the next one comes later
  sta wait
  jmp @draw
:
  touch_at tx, #ROW
  bcc @draw
  lda #1                 ; the rock: the run is over, the rock stays where it hit
  sta over
@draw:
  draw_player
  lda tx
  beq @bar
  sprite_at tx, #ROW, #8, #3
  jsr put
@bar:
.ifdef CLOCK_SWITCH
  lda CLOCK
.else
  lda POINTS
.endif
  sta tmp2
  and #3                 ; bits 0-1 at x 16
  sta sa
  lda #16
  sta sx
  sta sy
  lda #5
  sta st
  jsr put
  lda tmp2               ; bits 1-2 at x 24
  lsr a
  and #3
  sta sa
  lda #24
  sta sx
  jsr put
  rts
