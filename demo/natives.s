; Names of the native functions the demo scripts call, by id. They stand in until the natives' own registry
; gives the names; a native that is not registered yet returns 0, so these scripts run (and draw nothing) before
; the natives land.
.native screen_graphics 0x0019
.native set_color 0x0013
.native fill_rect 0x0011
.native draw_string 0x0012
.native screen_width 0x0016
.native screen_height 0x0017
.native uptime 0x0004
