; Meaning fixture mng_frozen: a game over that keeps everything drawn. An enemy walks along the
; player's row and back; every touch costs a life on the next frame. At life 0 the game is over:
; nothing moves any more, but the player, the enemy and the status bar stay drawn just as they
; were (the picture holds still) until Start is pressed, which starts a new game: life 3, the
; player and the enemy back where they started.
;   $40 life: 3 at start, -1 on the frame after a touch; 0 is the game over   <- the truth
;       drawn as one block per life along the top (x 16, 24, ...; line 17)
;   $1A game over: 1 from life 0 until Start
; The player stands at (120, 120). Touches at about frames 88, 256 and 424 (the game over).
.include "../../observe/roms/pattern_base.inc"
.include "prompt.inc"

ex     = $12
edir   = $13            ; 0 walking left, 1 walking right
due    = $14            ; 1: the touch of the last frame costs a life now
left   = $15            ; blocks of the bar still to draw
held   = $16            ; the pad of the last frame
over   = $1A
LIFE   = $40
ROW    = 124

.segment "CODE"
init:
new_game:
  centre_player
  patrol_start
  lda #0
  sta edir
  sta due
  sta over
  lda #3
  sta LIFE
  rts

frame:
  newly_pressed held
  ldx over
  beq @play
  and #PAD_START
  beq @draw
  jsr new_game
  jmp @draw
@play:
  jsr walk
  lda due
  beq @enemy
  lda #0
  sta due
  dec LIFE
  bne @enemy
  lda #1
  sta over
  jmp @draw
@enemy:
  patrol_hurting @going_right, @draw
@draw:
  draw_player
  draw_patrol
  lda LIFE
  sta left
  block_bar #16, #16
.ifdef PROMPT
  blink_prompt over, 96, 7
.endif
  rts
