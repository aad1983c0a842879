; Pellomar: the player's built-in demo cartridge. NROM (mapper 0), 32 KiB PRG,
; 8 KiB CHR ROM (512 tiles), all art drawn below as rows of pixel digits 0-3.
;
; The game: walk a small wizard around a meadow, pick up three gems, then defeat
; the horned boss that arrives with shots fired upwards. Two patrolling beasts
; and the boss hurt on contact. Health 0 ends the game (the wizard is removed).
;
; Buttons: the D-pad walks 2 px a frame (diagonals allowed). A, on its press, fires
; one shot upwards (one on screen at a time) and shows the aiming pose while held.
; B shows the guarding pose while held and halves the walking speed. Start and
; Select do nothing. To strike the boss the wizard must stand clear: a shot does no
; harm while he is within 3 px of a beast or the boss, or was in the last 5 frames,
; so a boss hit never comes with a touch.
;
; Work RAM (zero page). The three counters change only on their own events:
;   $01       health, 5 at power-on; -1 per hit
;   $02/$03   score, 16-bit little-endian; +100 per gem, +500 for the boss
;   $04       boss health, 4 at power-on; -1 per shot hit (from 1 to 0 on the kill)
;
; Timing. The sprites placed in a frame reach the PPU in the next vblank, so the
; picture trails the game by one frame. The player's contacts are judged on the
; positions on screen, before anything moves: the picture shows every touch the game
; counts. What a contact takes away (a gem, the wizard's last point, the boss on its
; last hit, the shot that hit) leaves the sprites in that frame, and the counter
; change is queued in `events` and applied in the next frame, the one whose picture
; first lacks it. So each counter moves in the very picture that shows its cause.
; Timers count down through $80+n, flags and states keep bit 7 set while on, and
; what moves with the pad or every frame (pad copies, temporaries, the HUD text) is
; scratch in page 1, so no other byte falls or rises the way the counters do.
;
; Sprite slots (8x8 sprites, pattern table $1000; background uses $0000):
;   0-3    player, 16x16: top-left, top-right, bottom-left, bottom-right
;   4-6    gems 0, 1, 2 (8x8 each)
;   7      the shot
;   8-11   beast A (16x16, patrols left-right)
;   12-15  beast B (16x16, patrols up-down)
;   16-31  boss, 32x32, row by row
;   32-63  unused, hidden at Y=$F0 like every sprite not on screen
;
; Until the first shot or gem nothing but the player moves or animates (no timers
; in the picture, no palette or scroll changes); the beasts start to patrol 24
; frames after that. Background tile 0 is the meadow floor and covers the play
; field from the first picture on. The boss arrives with the third gem; it is
; immune for its first 64 frames (harmless for the first 52 of them) and for 12
; frames after each hit, so hits are at least 12 frames apart.
; Nothing depends on uninitialised memory; the game is fully deterministic.

; ---------------------------------------------------------------------------
; Hardware
PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
OAMADDR   = $2003
PPUSCROLL = $2005
PPUADDR   = $2006
PPUDATA   = $2007
OAMDMA    = $4014
DMCFREQ   = $4010
JOYPAD1   = $4016
FRAMECNT  = $4017

CTRL_NMI      = %10001000   ; NMI on, 8x8 sprites from $1000, background from $0000
MASK_SHOW     = %00011110   ; background and sprites, leftmost 8 pixels included

PAD_A      = $80
PAD_B      = $40
PAD_UP     = $08
PAD_DOWN   = $04
PAD_LEFT   = $02
PAD_RIGHT  = $01

; ---------------------------------------------------------------------------
; Tiles. Background table ($0000):
BG_FLOOR   = $00
BG_BLANK   = $01
BG_HEART   = $02
BG_NOHEART = $03
BG_DIGIT0  = $10
BG_LETTERS = $20            ; A C E G L M O P R V !
; Sprite table ($1000):
SP_STAND   = $00            ; 4 tiles
SP_WALK    = $04            ; 2 bottom tiles
SP_AIM     = $08            ; 4 tiles
SP_GUARD   = $0C            ; 4 tiles
SP_GEM     = $10            ; 2 frames
SP_SHOT    = $12
SP_BEAST   = $14            ; 4 tiles
SP_BOSS    = $20            ; 16 tiles

; ---------------------------------------------------------------------------
; Layout and rules
OAM_HIDE      = $F0
START_X       = 120
START_Y       = 168
MIN_X         = 8
MAX_X         = 232
MIN_Y         = 32
MAX_Y         = 208
SHOT_GAP      = 12          ; the shot starts 4 px clear of the player's top edge
SHOT_SPEED    = 8
SHOT_TOP      = 24
WAKE_DELAY    = 24
BEAST_A_Y     = 128
BEAST_A_MIN   = 32
BEAST_A_MAX   = 208
BEAST_B_X     = 176
BEAST_B_MIN   = 104
BEAST_B_MAX   = 200
BOSS_START_X  = 112
BOSS_START_Y  = 40
BOSS_MIN_X    = 16
BOSS_MAX_X    = 208
BOSS_MIN_Y    = 36
BOSS_MAX_Y    = 60
START_HEALTH  = 5
START_BOSS_HP = 4
GEM_POINTS    = 100
BOSS_POINTS   = 500
HURT_FRAMES   = 60
ENTRY_FRAMES  = 64
BOSS_GUARD    = 12

CLEAR_FRAMES  = 5           ; frames clear of foes before a shot can hurt the boss
NEAR_GAP      = 4           ; "within reach": boxes at most 3 pixels apart
EV_GEMS       = $07         ; bit i: gem i taken
EV_HURT       = $08
EV_BOSS_HIT   = $10
EV_MARK       = $80

; Flags and states keep bit 7 set while on, so switching them off is never a small
; fall like a counter's.
ON            = $80
SHOT_FLYING   = $81
SHOT_NEW      = $82         ; shown where it starts for one frame before it flies
OUTCOME_PLAY  = 0
OUTCOME_WON   = $81
OUTCOME_LOST  = $82

; ---------------------------------------------------------------------------
; Zero page
nmi_count   = $00           ; frames since power-on (wraps)
health      = $01
score       = $02           ; and $03
boss_hp     = $04
events      = $05
wake        = $06           ; 0 asleep, then counts up to WAKE_DELAY
px          = $07
py          = $08
alive       = $09
walk        = $0A           ; counts frames spent walking
hurt_timer  = $0B           ; $80+n while invulnerable, else 0
gems_taken  = $0C           ; bit i: gem i gone
shot_on     = $0D
shot_x      = $0E
shot_y      = $0F
beast_a_x   = $10
beast_a_dx  = $11           ; $01 or $FF
beast_b_y   = $12
beast_b_dy  = $13
beasts_on   = $14
boss_phase  = $15           ; 0 not yet, 1 fighting, 2 defeated
boss_x      = $16
boss_y      = $17
boss_dx     = $18
boss_dy     = $19
boss_timer  = $1A           ; $80+n while immune, else 0
anim        = $1B           ; counts frames since waking
outcome     = $1C
clear_time  = $1D           ; $80+n: frames the wizard has stood clear of every foe

; Page 1 scratch, well below the stack's reach (the stack stays near $01FF).
pad         = $0100
pad_prev    = $0101
pressed     = $0102
tmp         = $0103
box_ax      = $0104
box_ay      = $0105
box_aw      = $0106
box_ah      = $0107
box_bx      = $0108
box_by      = $0109
box_bw      = $010A
box_bh      = $010B
speed       = $010C
num_lo      = $010D
num_hi      = $010E
digit       = $010F
hud         = $0120         ; 30 tiles for columns 1-30 of row 2
HUD_LEN     = 30
oam         = $0200         ; the sprite page copied by OAM DMA

; ---------------------------------------------------------------------------
; Tiles as eight rows of eight pixel digits 0-3 (plane 0 from bit 0, plane 1 from bit 1).
.macro ROWBITS s, p
  .byte ((((.strat(s,0) & 3) >> p) & 1) << 7) | ((((.strat(s,1) & 3) >> p) & 1) << 6) | ((((.strat(s,2) & 3) >> p) & 1) << 5) | ((((.strat(s,3) & 3) >> p) & 1) << 4) | ((((.strat(s,4) & 3) >> p) & 1) << 3) | ((((.strat(s,5) & 3) >> p) & 1) << 2) | ((((.strat(s,6) & 3) >> p) & 1) << 1) | (((.strat(s,7) & 3) >> p) & 1)
.endmacro
.macro TILE r0, r1, r2, r3, r4, r5, r6, r7
  ROWBITS r0, 0
  ROWBITS r1, 0
  ROWBITS r2, 0
  ROWBITS r3, 0
  ROWBITS r4, 0
  ROWBITS r5, 0
  ROWBITS r6, 0
  ROWBITS r7, 0
  ROWBITS r0, 1
  ROWBITS r1, 1
  ROWBITS r2, 1
  ROWBITS r3, 1
  ROWBITS r4, 1
  ROWBITS r5, 1
  ROWBITS r6, 1
  ROWBITS r7, 1
.endmacro
.macro BLANK_TILES n
  .res (n) * 16, $00
.endmacro

; ---------------------------------------------------------------------------
.segment "HEADER"
  .byte "NES", $1A
  .byte 2                   ; 2 x 16 KiB PRG ROM
  .byte 1                   ; 1 x 8 KiB CHR ROM
  .byte $01                 ; mapper 0, vertical mirroring
  .byte $00
  .res 8, $00

; ---------------------------------------------------------------------------
.segment "CHARS"
; Background pattern table ($0000)
  TILE "00000000", "02000000", "00000010", "00000000", "00100000", "00000002", "10000000", "00001000"   ; $00 meadow floor
  TILE "00000000", "00000000", "00000000", "00000000", "00000000", "00000000", "00000000", "00000000"   ; $01 blank
  TILE "01101100", "11311110", "13111110", "11111110", "01111100", "00111000", "00010000", "00000000"   ; $02 heart
  TILE "01101100", "10010010", "10000010", "10000010", "01000100", "00101000", "00010000", "00000000"   ; $03 lost heart
  BLANK_TILES $10 - $04
  TILE "00000000", "00222000", "02000200", "02002200", "02020200", "02200200", "02000200", "00222000"   ; '0'
  TILE "00000000", "00020000", "00220000", "00020000", "00020000", "00020000", "00020000", "00222000"   ; '1'
  TILE "00000000", "00222000", "02000200", "00000200", "00022000", "00200000", "02000000", "02222200"   ; '2'
  TILE "00000000", "00222000", "02000200", "00000200", "00022000", "00000200", "02000200", "00222000"   ; '3'
  TILE "00000000", "00002000", "00022000", "00202000", "02002000", "02222200", "00002000", "00002000"   ; '4'
  TILE "00000000", "02222200", "02000000", "02222000", "00000200", "00000200", "02000200", "00222000"   ; '5'
  TILE "00000000", "00022000", "00200000", "02000000", "02222000", "02000200", "02000200", "00222000"   ; '6'
  TILE "00000000", "02222200", "00000200", "00002000", "00020000", "00200000", "00200000", "00200000"   ; '7'
  TILE "00000000", "00222000", "02000200", "02000200", "00222000", "02000200", "02000200", "00222000"   ; '8'
  TILE "00000000", "00222000", "02000200", "02000200", "00222200", "00000200", "00002000", "00220000"   ; '9'
  BLANK_TILES $20 - $1A
  TILE "00000000", "00222000", "02000200", "02000200", "02222200", "02000200", "02000200", "02000200"   ; 'A'
  TILE "00000000", "00222000", "02000200", "02000000", "02000000", "02000000", "02000200", "00222000"   ; 'C'
  TILE "00000000", "02222200", "02000000", "02000000", "02222000", "02000000", "02000000", "02222200"   ; 'E'
  TILE "00000000", "00222000", "02000200", "02000000", "02022200", "02000200", "02000200", "00222200"   ; 'G'
  TILE "00000000", "02000000", "02000000", "02000000", "02000000", "02000000", "02000000", "02222200"   ; 'L'
  TILE "00000000", "02000200", "02202200", "02020200", "02020200", "02000200", "02000200", "02000200"   ; 'M'
  TILE "00000000", "00222000", "02000200", "02000200", "02000200", "02000200", "02000200", "00222000"   ; 'O'
  TILE "00000000", "02222000", "02000200", "02000200", "02222000", "02000000", "02000000", "02000000"   ; 'P'
  TILE "00000000", "02222000", "02000200", "02000200", "02222000", "02020000", "02002000", "02000200"   ; 'R'
  TILE "00000000", "02000200", "02000200", "02000200", "02000200", "02000200", "00202000", "00020000"   ; 'V'
  TILE "00000000", "00020000", "00020000", "00020000", "00020000", "00020000", "00000000", "00020000"   ; '!'
  BLANK_TILES $100 - $2B
; Sprite pattern table ($1000)
  TILE "00000111", "00001333", "00013333", "00013123", "00013333", "00001331", "00000111", "00011222"   ; player stand 0
  TILE "11100000", "33310000", "33331000", "32131000", "33331000", "13310000", "11100000", "22211000"   ; player stand 1
  TILE "00122222", "01331222", "01331222", "00111222", "00001221", "00001221", "00001111", "00011110"   ; player stand 2
  TILE "22222100", "22213310", "22213310", "22211100", "12210000", "12210000", "11110000", "01111000"   ; player stand 3
  TILE "00122222", "01331222", "01331222", "00111222", "00001221", "00012210", "00111100", "00111000"   ; player walk 2
  TILE "22222100", "22213310", "22213310", "22211100", "01221000", "00122100", "00011110", "00001110"   ; player walk 3
  BLANK_TILES 2
  TILE "01330001", "01331111", "00111333", "00013333", "00013123", "00013333", "00001331", "00011111"   ; player aim 0
  TILE "10000331", "11101331", "33311110", "33331000", "32131000", "33331000", "13310000", "11111000"   ; player aim 1
  TILE "00122222", "00122222", "00112222", "00012222", "00001221", "00001221", "00011111", "00111100"   ; player aim 2
  TILE "22222100", "22222100", "22221100", "22221000", "12210000", "12210000", "11110000", "00111100"   ; player aim 3
  TILE "00000000", "00000000", "00000111", "00001333", "00013333", "00013123", "00013333", "00111111"   ; player guard 0
  TILE "00000000", "00000000", "11100000", "33310000", "33331000", "32131000", "33331000", "11111000"   ; player guard 1
  TILE "01222222", "13332222", "13332222", "01112222", "00122111", "00122110", "01111110", "01111110"   ; player guard 2
  TILE "22222200", "22223331", "22223331", "22221100", "11122100", "01122100", "01111110", "01111110"   ; player guard 3
  TILE "00011000", "00133100", "01322310", "13222231", "12222221", "01222210", "00122100", "00011000"   ; gem
  TILE "00011003", "00133130", "01332310", "13222231", "12222221", "01222210", "03122100", "30011000"   ; gem sparkling
  TILE "00033000", "00333300", "00333300", "00233200", "00222200", "00022000", "00022000", "00002000"   ; shot
  BLANK_TILES 1
  TILE "00001100", "00012210", "00012221", "00122222", "01223332", "01231132", "01231132", "01223332"   ; enemy 0
  TILE "00110000", "01221000", "12222100", "22222210", "23332221", "23113221", "23113221", "23332221"   ; enemy 1
  TILE "01222222", "01222111", "01222133", "00122111", "00122222", "01221001", "01210001", "01100001"   ; enemy 2
  TILE "22222221", "11122221", "33312210", "11112210", "22222211", "22100122", "21000012", "10000001"   ; enemy 3
  BLANK_TILES $20 - $18
  TILE "00000011", "00000122", "00000122", "00000012", "00000001", "00000000", "00000001", "00000012"   ; boss 0
  TILE "00000000", "10000000", "21000000", "22100111", "22211222", "12222222", "22222222", "22222222"   ; boss 1
  TILE "00000000", "00000000", "00000000", "11111101", "22222212", "22222222", "22222222", "22222222"   ; boss 2
  TILE "00110000", "01221000", "12221000", "22210000", "22210000", "22100000", "22210000", "22221000"   ; boss 3
  TILE "00000122", "00001222", "00001222", "00012222", "00012222", "00012222", "00122222", "00122222"   ; boss 4
  TILE "22233332", "22311113", "23111111", "23111111", "23111331", "22311113", "22233332", "22222222"   ; boss 5
  TILE "22223333", "22231111", "32311111", "32311111", "32311331", "22231111", "22223333", "22222222"   ; boss 6
  TILE "22222100", "32222210", "13222210", "13222220", "13222210", "32222210", "22222220", "22222210"   ; boss 7
  TILE "00122222", "00122222", "00122222", "00122222", "00122222", "00012222", "00012222", "00001222"   ; boss 8
  TILE "22222222", "21111111", "13333333", "13131313", "11111111", "22222222", "22222222", "22222222"   ; boss 9
  TILE "22222222", "11111111", "33333333", "13131313", "11111111", "22222222", "22222222", "22222222"   ; boss 10
  TILE "22222210", "22222210", "12222210", "12222210", "12222210", "22222210", "22222000", "22220000"   ; boss 11
  TILE "00000122", "00000011", "00000122", "00001222", "00012222", "00012222", "00011111", "00000000"   ; boss 12
  TILE "22222222", "22222222", "11112222", "22101111", "21000000", "10000000", "00000000", "00000000"   ; boss 13
  TILE "22222222", "22222222", "22221112", "11110122", "00000012", "00000001", "00000000", "00000000"   ; boss 14
  TILE "22200000", "10000000", "21000000", "22210000", "22221000", "22221000", "11111000", "00000000"   ; boss 15
  BLANK_TILES $100 - $30

; ---------------------------------------------------------------------------
; Character map for the HUD texts (after the tile art, whose digit rows are plain text).
.charmap ' ', BG_BLANK
.charmap '0', BG_DIGIT0
.charmap 'A', BG_LETTERS + 0
.charmap 'C', BG_LETTERS + 1
.charmap 'E', BG_LETTERS + 2
.charmap 'G', BG_LETTERS + 3
.charmap 'L', BG_LETTERS + 4
.charmap 'M', BG_LETTERS + 5
.charmap 'O', BG_LETTERS + 6
.charmap 'P', BG_LETTERS + 7
.charmap 'R', BG_LETTERS + 8
.charmap 'V', BG_LETTERS + 9
.charmap '!', BG_LETTERS + 10

.segment "RODATA"
palettes:
  .byte $0F, $0A, $1A, $2A    ; meadow
  .byte $0F, $16, $30, $27    ; HUD: heart red, text white
  .byte $0F, $0F, $0F, $0F
  .byte $0F, $0F, $0F, $0F
  .byte $0F, $0C, $21, $37    ; wizard
  .byte $0F, $0C, $2C, $3C    ; gems and the shot
  .byte $0F, $06, $16, $30    ; beasts
  .byte $0F, $04, $14, $30    ; boss

titles:                       ; 9 tiles each, by outcome
  .byte " PELLOMAR"
  .byte "  CLEAR! "
  .byte "GAME OVER"

gem_x:  .byte 40, 216, 120
gem_y:  .byte 184, 176, 72
gem_bit: .byte $01, $02, $04

; Decimal place values for the score, high bytes then low bytes.
place_hi: .byte >10000, >1000, >100, >10
place_lo: .byte <10000, <1000, <100, <10

; ---------------------------------------------------------------------------
.segment "CODE"
reset:
  sei
  cld
  ldx #$40
  stx FRAMECNT                ; no APU frame IRQ
  ldx #$FF
  txs
  inx
  stx PPUCTRL
  stx PPUMASK
  stx DMCFREQ

  ; Work RAM first: nothing below may depend on power-on contents.
  lda #0
  tax
@clear:
  sta $0000, x
  sta $0100, x
  sta $0200, x
  sta $0300, x
  sta $0400, x
  sta $0500, x
  sta $0600, x
  sta $0700, x
  inx
  bne @clear
  jsr start_game
  jsr build_sprites
  jsr build_hud
  ; The first sprite layout goes to the PPU at once (rendering is still off), so the
  ; very first frames already hold whole 16x16 sprites rather than power-on contents.
  lda #0
  sta OAMADDR
  lda #>oam
  sta OAMDMA
  lda #CTRL_NMI & $7F         ; sprite table chosen now, NMI later
  sta PPUCTRL

  bit PPUSTATUS
@vblank1:
  bit PPUSTATUS
  bpl @vblank1
@vblank2:
  bit PPUSTATUS
  bpl @vblank2

  jsr load_palettes
  jsr draw_field
  jsr write_hud

  lda #CTRL_NMI
  sta PPUCTRL
main_loop:
  lda nmi_count
@wait:
  cmp nmi_count
  beq @wait
  jsr read_pad
  jsr update
  jsr build_sprites
  jsr build_hud
  jmp main_loop

; ---------------------------------------------------------------------------
; Vblank: sprites, HUD row, scroll, then rendering on. Short enough for any vblank.
nmi:
  pha
  txa
  pha
  lda #0
  sta OAMADDR
  lda #>oam
  sta OAMDMA
  jsr write_hud
  lda #0
  sta PPUSCROLL
  sta PPUSCROLL
  lda #CTRL_NMI
  sta PPUCTRL
  lda #MASK_SHOW
  sta PPUMASK
  inc nmi_count
  pla
  tax
  pla
irq:
  rti

; The HUD row from its page 1 copy into the nametable.
write_hud:
  bit PPUSTATUS
  lda #$20
  sta PPUADDR
  lda #$41                    ; row 2, column 1
  sta PPUADDR
  ldx #0
@loop:
  lda hud, x
  sta PPUDATA
  inx
  cpx #HUD_LEN
  bne @loop
  rts

; ---------------------------------------------------------------------------
load_palettes:
  bit PPUSTATUS
  lda #$3F
  sta PPUADDR
  lda #$00
  sta PPUADDR
  ldx #0
@loop:
  lda palettes, x
  sta PPUDATA
  inx
  cpx #32
  bne @loop
  rts

; Rows 0-3 are the HUD panel (blank tiles, palette 1), the rest the meadow floor.
draw_field:
  bit PPUSTATUS
  lda #$20
  sta PPUADDR
  lda #$00
  sta PPUADDR
  lda #BG_BLANK
  ldx #128                    ; 4 rows of 32
@panel:
  sta PPUDATA
  dex
  bne @panel
  lda #BG_FLOOR
  ldy #26                     ; rows 4-29
@row:
  ldx #32
@col:
  sta PPUDATA
  dex
  bne @col
  dey
  bne @row
  lda #$55                    ; attribute row 0: palette 1
  ldx #8
@attr_hud:
  sta PPUDATA
  dex
  bne @attr_hud
  lda #$00
  ldx #56
@attr_field:
  sta PPUDATA
  dex
  bne @attr_field
  rts

start_game:
  lda #START_HEALTH
  sta health
  lda #START_BOSS_HP
  sta boss_hp
  lda #START_X
  sta px
  lda #START_Y
  sta py
  lda #ON
  sta alive
  sta beasts_on
  lda #1
  sta beast_a_dx
  sta beast_b_dy
  sta boss_dx
  sta boss_dy
  lda #BEAST_A_MIN
  sta beast_a_x
  lda #BEAST_B_MIN
  sta beast_b_y
  lda #BOSS_START_X
  sta boss_x
  lda #BOSS_START_Y
  sta boss_y
  rts

; ---------------------------------------------------------------------------
; Pad: read once per frame into page 1 as A B Select Start Up Down Left Right (bit 7..0).
read_pad:
  lda pad
  sta pad_prev
  lda #1
  sta JOYPAD1
  sta pad
  lsr a
  sta JOYPAD1
@bits:
  lda JOYPAD1
  lsr a
  rol pad
  bcc @bits
  lda pad_prev
  eor #$FF
  and pad
  sta pressed
  rts

; ---------------------------------------------------------------------------
; One frame of the game. The player's contacts are judged first, on the positions now
; on screen (the sprites placed last frame), so every touch the game counts is one the
; picture shows; only then does everything move. A shot, by contrast, ends before it
; would be shown over the boss.
update:
  jsr apply_events
  jsr tick_timers
  jsr take_gems
  jsr touch_foes
  jsr count_clear
  lda alive
  beq @no_player
  jsr move_player
  jsr fire
@no_player:
  lda wake
  cmp #WAKE_DELAY
  bcc @asleep
  inc anim
  jsr move_beasts
  jsr move_boss
@asleep:
  jmp move_shot

; Counter changes queued by last frame's overlaps.
apply_events:
  lda events
  bne @some
  rts
@some:
  and #EV_GEMS
  beq @hurt
  ldx #0
@gem:
  lsr a
  bcc @next_gem
  pha
  lda #<GEM_POINTS
  ldy #>GEM_POINTS
  jsr add_score
  pla
@next_gem:
  inx
  cpx #3
  bne @gem
@hurt:
  lda events
  and #EV_HURT
  beq @boss
  lda health
  beq @boss
  dec health
  bne @boss
  lda #OUTCOME_LOST
  sta outcome
@boss:
  lda events
  and #EV_BOSS_HIT
  beq @done
  lda boss_hp
  beq @done
  dec boss_hp
  bne @done
  lda #<BOSS_POINTS
  ldy #>BOSS_POINTS
  jsr add_score
  lda outcome
  bne @done
  lda #OUTCOME_WON
  sta outcome
@done:
  lda #0
  sta events
  rts

; score += A (low) / Y (high)
add_score:
  clc
  adc score
  sta score
  tya
  adc score + 1
  sta score + 1
  rts

; $80+n timers step down to $80 and then clear; the wake counter steps up.
tick_timers:
  ldx #hurt_timer
  jsr tick
  ldx #boss_timer
  jsr tick
  lda wake
  beq @done
  cmp #WAKE_DELAY
  bcs @done
  inc wake
@done:
  rts
tick:
  lda 0, x
  beq @done
  dec 0, x
  lda 0, x
  cmp #EV_MARK
  bne @done
  lda #0
  sta 0, x
@done:
  rts

wake_up:
  lda wake
  bne @done
  lda #1
  sta wake
@done:
  rts

move_player:
  lda #2
  sta speed
  lda pad
  and #PAD_B
  beq @speed_set
  lsr speed
@speed_set:
  lda pad
  and #PAD_LEFT | PAD_RIGHT | PAD_UP | PAD_DOWN
  beq @still
  inc walk
@still:
  lda pad
  and #PAD_RIGHT
  beq @not_right
  lda px
  clc
  adc speed
  cmp #MAX_X
  bcc :+
  lda #MAX_X
: sta px
  jmp @vertical
@not_right:
  lda pad
  and #PAD_LEFT
  beq @vertical
  lda px
  sec
  sbc speed
  cmp #MIN_X
  bcs :+
  lda #MIN_X
: sta px
@vertical:
  lda pad
  and #PAD_DOWN
  beq @not_down
  lda py
  clc
  adc speed
  cmp #MAX_Y
  bcc :+
  lda #MAX_Y
: sta py
  rts
@not_down:
  lda pad
  and #PAD_UP
  beq @done
  lda py
  sec
  sbc speed
  cmp #MIN_Y
  bcs :+
  lda #MIN_Y
: sta py
@done:
  rts

; A press: one shot upwards, starting clear of the player so it never touches them.
fire:
  lda pressed
  and #PAD_A
  beq @done
  lda shot_on
  bne @done
  lda py
  cmp #SHOT_TOP + SHOT_GAP
  bcc @done
  sec
  sbc #SHOT_GAP
  sta shot_y
  lda px
  clc
  adc #4
  sta shot_x
  lda #SHOT_NEW
  sta shot_on
  jsr wake_up
@done:
  rts

; A shot reaching the boss ends there; the boss takes a hit unless immune. The wizard
; must stand clear to strike: within reach of a foe now or in the last few frames, the
; shot does no harm, so a hit never comes with a touch.
hit_boss:
  lda boss_phase
  cmp #1
  bne @done
  lda shot_x
  sta box_ax
  lda shot_y
  sta box_ay
  lda #8
  sta box_aw
  sta box_ah
  jsr boss_box
  jsr overlap
  bcc @done
  lda #0
  sta shot_on
  lda boss_timer
  bne @done                   ; immune: the shot is absorbed
  lda clear_time
  cmp #ON + CLEAR_FRAMES
  bcc @done
  jsr near_foe                ; where everything stands for the next picture
  bcs @done
  lda #EV_MARK | EV_BOSS_HIT
  ora events
  sta events
  lda #EV_MARK | BOSS_GUARD
  sta boss_timer
  lda boss_hp
  cmp #1
  bne @done
  lda #2                      ; the last hit: boss and beasts go in this frame's sprites
  sta boss_phase
  lda #0
  sta beasts_on
@done:
  rts

; The shot flies up from the frame after it appears and ends at the top.
move_shot:
  lda shot_on
  beq @done
  cmp #SHOT_NEW
  bne @fly
  lda #SHOT_FLYING
  sta shot_on
  rts
@fly:
  lda shot_y
  sec
  sbc #SHOT_SPEED
  bcc @off
  cmp #SHOT_TOP
  bcc @off
  sta shot_y
  jmp hit_boss
@off:
  lda #0
  sta shot_on
@done:
  rts

boss_box:
  lda boss_x
  sta box_bx
  lda boss_y
  sta box_by
  lda #32
  sta box_bw
  sta box_bh
  rts

; Gems: the player's full box against each gem's 8x8 box.
take_gems:
  lda alive
  beq @done
  jsr player_box_full
  ldx #0
@gem:
  lda gems_taken
  and gem_bit, x
  bne @next
  lda gem_x, x
  sta box_bx
  lda gem_y, x
  sta box_by
  lda #8
  sta box_bw
  sta box_bh
  jsr overlap
  bcc @next
  lda gems_taken
  ora gem_bit, x
  sta gems_taken
  lda events
  ora gem_bit, x
  ora #EV_MARK
  sta events
  jsr wake_up
  lda gems_taken
  cmp #EV_GEMS
  bne @next
  lda #1                      ; all three: the boss arrives
  sta boss_phase
  lda #EV_MARK | ENTRY_FRAMES
  sta boss_timer
@next:
  inx
  cpx #3
  bne @gem
@done:
  rts

player_box_full:
  lda px
  sta box_ax
  lda py
  sta box_ay
  lda #16
  sta box_aw
  sta box_ah
  rts

; Hurt boxes are 2 px inside each sprite box.
player_box_inner:
  lda px
  clc
  adc #2
  sta box_ax
  lda py
  clc
  adc #2
  sta box_ay
  lda #12
  sta box_aw
  sta box_ah
  rts

move_beasts:
  lda beasts_on
  beq @done
  lda beast_a_x
  clc
  adc beast_a_dx
  sta beast_a_x
  cmp #BEAST_A_MIN
  beq @turn_a
  cmp #BEAST_A_MAX
  bne @b
@turn_a:
  lda #0
  sec
  sbc beast_a_dx
  sta beast_a_dx
@b:
  lda beast_b_y
  clc
  adc beast_b_dy
  sta beast_b_y
  cmp #BEAST_B_MIN
  beq @turn_b
  cmp #BEAST_B_MAX
  bne @done
@turn_b:
  lda #0
  sec
  sbc beast_b_dy
  sta beast_b_dy
@done:
  rts

; The boss sweeps left and right every frame and bobs one pixel every fourth frame.
move_boss:
  lda boss_phase
  cmp #1
  bne @done
  lda boss_x
  clc
  adc boss_dx
  sta boss_x
  cmp #BOSS_MIN_X
  beq @turn_x
  cmp #BOSS_MAX_X
  bne @bob
@turn_x:
  lda #0
  sec
  sbc boss_dx
  sta boss_dx
@bob:
  lda anim
  and #3
  bne @done
  lda boss_y
  clc
  adc boss_dy
  sta boss_y
  cmp #BOSS_MIN_Y
  beq @turn_y
  cmp #BOSS_MAX_Y
  bne @done
@turn_y:
  lda #0
  sec
  sbc boss_dy
  sta boss_dy
@done:
  rts

; Beasts and the boss (once it has arrived) cost one health point on contact,
; then the player is safe for HURT_FRAMES.
touch_foes:
  lda alive
  beq @done
  lda hurt_timer
  bne @done
  jsr player_box_inner
  lda beasts_on
  beq @boss
  lda beast_a_x
  ldy #BEAST_A_Y
  jsr foe16
  bcs @hurt
  lda #BEAST_B_X
  ldy beast_b_y
  jsr foe16
  bcs @hurt
@boss:
  lda boss_phase
  cmp #1
  bne @done
  lda boss_timer
  beq @boss_solid
  cmp #EV_MARK + BOSS_GUARD + 1
  bcs @done                   ; still arriving
@boss_solid:
  lda boss_x
  clc
  adc #2
  sta box_bx
  lda boss_y
  clc
  adc #2
  sta box_by
  lda #28
  sta box_bw
  sta box_bh
  jsr overlap
  bcc @done
@hurt:
  lda #EV_MARK | EV_HURT
  ora events
  sta events
  lda #EV_MARK | HURT_FRAMES
  sta hurt_timer
  lda health
  cmp #1
  bne @done
  lda #0                      ; the last point: the player goes in this frame's sprites
  sta alive
@done:
  rts

; Frames clear of every foe, counted up to ON + CLEAR_FRAMES on the positions on screen.
count_clear:
  jsr near_foe
  bcc @clear
  lda #ON
  sta clear_time
  rts
@clear:
  lda clear_time
  cmp #ON + CLEAR_FRAMES
  bcs @done
  ora #ON
  adc #1                      ; carry is clear here
  sta clear_time
@done:
  rts

; Carry set when a beast or the boss is within NEAR_GAP pixels of the wizard.
near_foe:
  lda alive
  beq @no
  lda px
  sec
  sbc #NEAR_GAP
  sta box_ax
  lda py
  sec
  sbc #NEAR_GAP
  sta box_ay
  lda #16 + 2 * NEAR_GAP
  sta box_aw
  sta box_ah
  lda #16
  sta box_bw
  sta box_bh
  lda beasts_on
  beq @boss
  lda beast_a_x
  sta box_bx
  lda #BEAST_A_Y
  sta box_by
  jsr overlap
  bcs @yes
  lda #BEAST_B_X
  sta box_bx
  lda beast_b_y
  sta box_by
  jsr overlap
  bcs @yes
@boss:
  lda boss_phase
  cmp #1
  bne @no
  jsr boss_box
  jmp overlap
@yes:
  rts
@no:
  clc
  rts

; A 16x16 foe at (A, Y): its inner 12x12 box against box A.
foe16:
  clc
  adc #2
  sta box_bx
  tya
  clc
  adc #2
  sta box_by
  lda #12
  sta box_bw
  sta box_bh
  jmp overlap

; Carry set when box A and box B overlap (edges touching do not count).
; Coordinates stay below 256 with their sizes added.
overlap:
  lda box_ax
  clc
  adc box_aw
  sta tmp
  lda box_bx
  cmp tmp
  bcs @no
  lda box_bx
  clc
  adc box_bw
  sta tmp
  lda box_ax
  cmp tmp
  bcs @no
  lda box_ay
  clc
  adc box_ah
  sta tmp
  lda box_by
  cmp tmp
  bcs @no
  lda box_by
  clc
  adc box_bh
  sta tmp
  lda box_ay
  cmp tmp
  bcs @no
  sec
  rts
@no:
  clc
  rts

; ---------------------------------------------------------------------------
; Sprites for the next vblank. OAM Y is one less than the screen row.
hide_all_sprites:
  lda #OAM_HIDE
  ldx #0
@loop:
  sta oam, x
  inx
  inx
  inx
  inx
  bne @loop
  rts

build_sprites:
  jsr hide_all_sprites
  ; player, slots 0-3
  lda alive
  beq @gems
  lda pad
  and #PAD_A
  beq @not_aim
  lda #SP_AIM
  jmp @pose
@not_aim:
  lda pad
  and #PAD_B
  beq @stand
  lda #SP_GUARD
  jmp @pose
@stand:
  lda #SP_STAND
@pose:
  sta oam + 1
  clc
  adc #1
  sta oam + 5
  adc #1
  sta oam + 9
  adc #1
  sta oam + 13
  lda oam + 1
  cmp #SP_STAND
  bne @placed_pose
  lda pad
  and #PAD_LEFT | PAD_RIGHT | PAD_UP | PAD_DOWN
  beq @placed_pose
  lda walk
  and #8
  beq @placed_pose
  lda #SP_WALK
  sta oam + 9
  lda #SP_WALK + 1
  sta oam + 13
@placed_pose:
  lda #0                      ; palette 0, in front
  sta oam + 2
  sta oam + 6
  sta oam + 10
  sta oam + 14
  ldx #0
  lda px
  ldy py
  jsr place_quad
  ; gems, slots 4-6
@gems:
  ldx #0
@gem:
  lda gems_taken
  and gem_bit, x
  bne @next_gem
  txa
  asl a
  asl a
  tay
  lda gem_y, x
  sec
  sbc #1
  sta oam + 16, y
  lda anim
  lsr a
  lsr a
  lsr a
  lsr a
  and #1
  clc
  adc #SP_GEM
  sta oam + 17, y
  lda #1
  sta oam + 18, y
  lda gem_x, x
  sta oam + 19, y
@next_gem:
  inx
  cpx #3
  bne @gem
  ; shot, slot 7
  lda shot_on
  beq @beasts
  lda shot_y
  sec
  sbc #1
  sta oam + 28
  lda #SP_SHOT
  sta oam + 29
  lda #1
  sta oam + 30
  lda shot_x
  sta oam + 31
  ; beasts, slots 8-15
@beasts:
  lda beasts_on
  beq @boss
  lda #SP_BEAST
  ldx #32
  jsr quad_tiles
  lda beast_a_x
  ldy #BEAST_A_Y
  jsr place_quad
  lda #SP_BEAST
  ldx #48
  jsr quad_tiles
  lda #BEAST_B_X
  ldy beast_b_y
  jsr place_quad
  ; boss, slots 16-31, four rows of four
@boss:
  lda boss_phase
  cmp #1
  bne @done
  ldx #64
  lda #SP_BOSS
  sta tmp
  lda boss_y
  sta box_by
@boss_row:
  lda boss_x
  sta box_bx
  ldy #4
@boss_col:
  lda box_by
  sec
  sbc #1
  sta oam, x
  lda tmp
  sta oam + 1, x
  inc tmp
  lda #3
  sta oam + 2, x
  lda box_bx
  sta oam + 3, x
  clc
  adc #8
  sta box_bx
  inx
  inx
  inx
  inx
  dey
  bne @boss_col
  lda box_by
  clc
  adc #8
  sta box_by
  cpx #128
  bne @boss_row
@done:
  rts

; Tiles A..A+3 into the four slots starting at OAM byte X, palette 2 (beasts).
quad_tiles:
  sta oam + 1, x
  clc
  adc #1
  sta oam + 5, x
  adc #1
  sta oam + 9, x
  adc #1
  sta oam + 13, x
  lda #2
  sta oam + 2, x
  sta oam + 6, x
  sta oam + 10, x
  sta oam + 14, x
  rts

; Positions the four 8x8 sprites from OAM byte X as a 16x16 block with its top-left
; at (A, Y); tiles and attributes are already in place (player attributes stay 0).
place_quad:
  sta oam + 3, x
  sta oam + 11, x
  clc
  adc #8
  sta oam + 7, x
  sta oam + 15, x
  tya
  sec
  sbc #1
  sta oam, x
  sta oam + 4, x
  clc
  adc #8
  sta oam + 8, x
  sta oam + 12, x
  rts

; ---------------------------------------------------------------------------
; HUD row: hearts for health, the title or outcome, the score in five digits.
build_hud:
  ldx #0
@hearts:
  lda #BG_HEART
  cpx health
  bcc :+
  lda #BG_NOHEART
: sta hud, x
  inx
  cpx #5
  bne @hearts
  lda #BG_BLANK
@gap1:
  sta hud, x
  inx
  cpx #10
  bne @gap1
  lda outcome                 ; title index * 9
  and #3
  sta tmp
  asl a
  asl a
  asl a
  clc
  adc tmp
  tay
@title:
  lda titles, y
  sta hud, x
  iny
  inx
  cpx #19
  bne @title
  lda #BG_BLANK
@gap2:
  sta hud, x
  inx
  cpx #24
  bne @gap2
  lda score
  sta num_lo
  lda score + 1
  sta num_hi
  ldy #0
@place:
  lda #0
  sta digit
@subtract:
  lda num_lo
  sec
  sbc place_lo, y
  sta tmp
  lda num_hi
  sbc place_hi, y
  bcc @emit
  sta num_hi
  lda tmp
  sta num_lo
  inc digit
  jmp @subtract
@emit:
  lda digit
  clc
  adc #BG_DIGIT0
  sta hud, x
  inx
  iny
  cpy #4
  bne @place
  lda num_lo
  clc
  adc #BG_DIGIT0
  sta hud, x
  inx
  lda #BG_BLANK
  sta hud, x
  rts

; ---------------------------------------------------------------------------
.segment "VECTORS"
  .word nmi, reset, irq
