; The demo's first program: the game screen loads it at start. Entry slots 0..5 are init, cycle, message, ui,
; draw and destroy. It paints a backdrop and the demo's title; the login window follows once the widget natives
; are there.
.include "../natives.s"
.stack 64
.globals 1
.string "Talvor demo"

.func init export
  SYSCALL uptime 0 1
  SAVEV 0                 ; start time
  RET
.func cycle export
  RET
.func message export
  RET
.func ui export
  RET
.func draw export locals=1
  SYSCALL screen_graphics 0 1
  SAVEVS 0
  LOADVS 0
  LOAD32 0x203040
  SYSCALL set_color 2 0
  LOADVS 0
  LOAD8 0
  LOAD8 0
  SYSCALL screen_width 0 1
  SYSCALL screen_height 0 1
  SYSCALL fill_rect 5 0
  LOADVS 0
  LOAD32 0xFFFFFF
  SYSCALL set_color 2 0
  LOADVS 0
  LOAD32 0x80000000       ; string 0 of this module
  LOAD16 200
  LOAD16 100
  LOAD8 20                ; top | left
  SYSCALL draw_string 5 0
  RET
.func destroy export
  RET
