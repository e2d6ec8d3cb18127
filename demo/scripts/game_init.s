; The demo's first program: the game screen loads it at start. Entry slots 0..5 are init, cycle, message, ui,
; draw and destroy. It shows the login: a widget window with the title label (a welcome line in rich text) behind,
; and the device form with the name field and its "Connect" button over it. The command opens the game connection
; (the connect job, then a pause until it has connected) and sends the login (1001: the name); the server's
; answer (1002: a status byte, a greeting) goes into the window's state line. Its role message (1003: uid, name,
; camp, x, y, direction, state) starts the world: the client setup, then the loader's jobs one after the other
; (create the world, set up the role from the message, build the map package, enter the map); the map's enter
; values (134) come from the server meanwhile. Once in the map, the login window goes and the world shows.
; The form goes up once the backdrop has been drawn: while a form is up the game screen is not drawn, so the form
; stands on the login's backdrop, not on whatever the screen showed before (the loading screen, or the world after
; a lost connection).
.stack 64
.globals 9
; globals: 0 start time, 1 the form (kept), 2 state (0 login shown, 1 connecting, 2 login sent, 3 logged in,
; 4 no connection, 5 role received, 6 world being created, 7 role being set up, 8 package being built, 9 map
; being entered, 10 in the map), 3 the window, 4 the greeting (kept), 5 the title label, 6 the role message
; (kept), 7 the loader job waited for, 8 the form (0 waits for the backdrop, 1 the backdrop is drawn, 2 shown)
.string "{#VarUIRes,0} Welcome to <cffd040>{d}Talvor</c>, the demo world"  ; 0 the title label's rich text
.string "Login"                              ; 1
.string "Name"                               ; 2
.string ""                                   ; 3
.string "Connect"                            ; 4
.string "Type your name, then tap Connect."  ; 5
.string "Connecting..."                      ; 6
.string "Logging in..."                      ; 7
.string "No connection to the server."       ; 8
.string "login"                              ; 9
.string "title"                              ; 10
.string "demo"                               ; 11
.string "Entering the world..."              ; 12
.string "game_role_create"                   ; 13
.string "demo.pkg"                           ; 14
.string "game_role"                          ; 15
.string "game_netplayer"                     ; 16
.string "game_npc"                           ; 17
.string "game_exit"                          ; 18
.string "VarUIRes"                           ; 19
.string "ui.zib"                             ; 20

.func init export
  SYSCALL uptime 0 1
  SAVEV 0
  LOAD8 0
  SAVEV 2
  ; the UI set: the rich texts' icons and the speech bubbles' tail and corner
  LOAD32 0x80000013       ; "VarUIRes"
  LOAD32 0x80000014       ; "ui.zib"
  SYSCALL namedSet 1 1
  SYSCALL setGlobal 2 0
  ; the window and its title label: property arrays of 36 elements (the toolkit fills in element 33, the handle)
  STALLOC 36
  LOAD8 0                 ; not modal
  LOAD32 0x80000009       ; "login"
  SYSCALL createWindow 3 1
  SAVEV 3
  LOADV 3                 ; the window paints its widgets itself (no paint function of its own)
  LOAD8 1
  SYSCALL setPaintAsBlock 2 0
  LOADV 3
  LOAD16 360
  LOAD8 24
  LOAD16 800
  LOAD16 120
  SYSCALL setBounds 5 0
  STALLOC 36
  LOAD32 0x8000000A       ; "title"
  SYSCALL createTextLabel 2 1
  SAVEV 5
  LOADV 3
  LOADV 5
  SYSCALL addChild 2 0
  LOADV 5                 ; placed in the window once it is the window's
  LOAD8 20
  LOAD8 12
  LOAD16 760
  LOAD8 40
  SYSCALL setBounds 5 0
  LOADV 5                 ; the welcome line in rich text: a star, a gold outlined word
  LOAD32 0x80000000
  LOAD8 1                 ; rich
  LOAD32 0xFFFFFF
  LOAD8 0                 ; outline colour
  LOAD8 20                ; top | left
  SYSCALL labelSetTextStyle 6 0
  LOADV 3
  SYSCALL showWindow 1 0
  ; the form: the name field and the button
  LOAD32 0x80000001       ; "Login"
  SYSCALL newForm 1 1
  SYSCALL keep 1 1
  SAVEV 1
  LOADV 1
  LOAD32 0x80000002       ; "Name"
  LOAD32 0x80000003       ; ""
  LOAD8 16                ; at most 16 characters
  LOAD8 0                 ; any text
  SYSCALL appendTextField 5 0
  LOADV 1
  LOAD32 0x80000004       ; "Connect"
  LOAD8 4                 ; an OK command
  LOAD8 1
  SYSCALL addCommand 4 0
  RET

; Waits for the button; then connects (the job resumes this program with 1 once connected) and sends the login.
.func cycle export locals=1
  LOADV 8
  EQ8 1
  JNE form_waits
  LOAD8 2
  SAVEV 8
  LOADV 1
  SYSCALL show 1 0
  RET
form_waits:
  LOADV 2
  GT8 4
  JNE not_starting
  CALL 0 start_world
  RET
not_starting:
  LOADV 2
  EQ8 0
  JNE done                ; not waiting for the button
  SYSCALL lastCommand 0 1
  JNE done                ; no button yet
  LOAD8 1
  SAVEV 2
  LOAD32 0x8000000B       ; "demo": the connection goes to the configured server
  SYSCALL connectJob 1 0
  SYSCALL pause 0 1
  EQ8 1
  JNE failed
  LOAD16 1001
  LOAD8 0
  SYSCALL messageCreate 2 1
  SAVEVS 0
  LOADVS 0
  LOADV 1
  LOAD8 0
  SYSCALL fieldText 2 1
  SYSCALL messageWriteString 2 0
  LOADVS 0
  SYSCALL messageSend 1 0
  LOAD8 2
  SAVEV 2
  RET
failed:
  LOAD8 4
  SAVEV 2
  LOADV 1
  LOAD8 1
  LOAD8 0                 ; no label
  LOAD32 0x80000008       ; "No connection to the server."
  SYSCALL insertStringItem 4 0
done:
  RET

; The login's answer (a status byte and the greeting to show), then the role message that starts the world.
.func message export locals=1
  SYSCALL messageCurrent 0 1
  SAVEVS 0
  LOADVS 0
  JNE done
  LOADVS 0
  SYSCALL messageCommand 1 1
  LOAD16 1003
  EQ
  JNE not_role
  LOADV 2
  EQ8 3
  JNE done                ; only once, after the login
  LOADVS 0
  LOAD8 1
  SYSCALL messageSetHandled 2 0
  LOADVS 0
  SYSCALL keep 1 1
  SAVEV 6
  LOAD8 5
  SAVEV 2
  RET
not_role:
  LOADVS 0
  SYSCALL messageCommand 1 1
  LOAD16 1002
  EQ
  JNE done
  LOADVS 0
  SYSCALL messageReadByte 1 0
  LOADVS 0
  SYSCALL messageReadString 1 1
  SYSCALL keep 1 1
  SAVEV 4
  LOAD8 3
  SAVEV 2
  LOADV 1
  LOAD8 1
  LOAD8 0                 ; no label
  LOADV 4
  SYSCALL insertStringItem 4 0
  LOADVS 0
  LOAD8 1
  SYSCALL messageSetHandled 2 0
done:
  RET

.func ui export
  RET

; The backdrop and the state line (the window's label shows the title).
.func draw export locals=2
  LOADV 2
  EQ8 10
  JNE login_shown
  RET                     ; in the map: the world draws
login_shown:
  SYSCALL screenGraphics 0 1
  SAVEVS 0
  LOADVS 0
  LOAD32 0x203040
  SYSCALL setColor 2 0
  LOADVS 0
  LOAD8 0
  LOAD8 0
  SYSCALL screenWidth 0 1
  SYSCALL screenHeight 0 1
  SYSCALL fillRect 5 0
  LOADVS 0
  LOAD32 0x2C4866
  SYSCALL setColor 2 0
  LOADVS 0
  LOAD16 360
  LOAD8 24
  LOAD16 800
  LOAD16 120
  SYSCALL fillRect 5 0
  LOADVS 0
  LOAD32 0xC8B478
  SYSCALL setColor 2 0
  LOADVS 0
  LOAD16 360
  LOAD8 24
  LOAD16 799
  LOAD16 119
  SYSCALL drawRect 5 0
  ; the state line
  LOAD32 0x80000005
  SAVEVS 1
  LOADV 2
  EQ8 1
  JNE not_connecting
  LOAD32 0x80000006
  SAVEVS 1
not_connecting:
  LOADV 2
  EQ8 2
  JNE not_sent
  LOAD32 0x80000007
  SAVEVS 1
not_sent:
  LOADV 2
  EQ8 3
  JNE not_in
  LOADV 4
  SAVEVS 1
not_in:
  LOADV 2
  EQ8 4
  JNE not_failed
  LOAD32 0x80000008
  SAVEVS 1
not_failed:
  LOADV 2
  GT8 4
  JNE line
  LOAD32 0x8000000C       ; "Entering the world..."
  SAVEVS 1
line:
  LOADVS 0
  LOAD32 0xFFE080
  SYSCALL setColor 2 0
  LOADVS 0
  LOADVS 1
  LOAD16 380
  LOAD8 84
  LOAD8 20
  SYSCALL drawString 5 0
  LOADV 8
  JEQ drawn
  LOAD8 1                 ; the form may go up
  SAVEV 8
drawn:
  RET

.func destroy export
  RET

; Called by the cycle; after the entry slots, whose places the client calls them by.
; One step of the world's start-up a cycle: each loader job is queued once the one before it is ready.
.func start_world locals=1
  LOADV 2
  EQ8 5
  JNE not_setup
  CALL 0 setup
  LOAD8 4                 ; create the world (it loads "game_world")
  LOAD32 0x80000003
  SYSCALL enqueueLoad 2 1
  SAVEV 7
  LOAD8 6
  SAVEV 2
  RET
not_setup:
  LOADV 2
  EQ8 10
  JNE waiting
  RET
waiting:
  LOADV 7
  SYSCALL loadReady 1 1
  JNE not_ready
  LOADV 7
  SYSCALL loadResult 1 1
  SAVEVS 0
  LOADV 2
  EQ8 6
  JNE not_created
  ; the world is there: it takes the role message from its data
  SYSCALL worldInstance 0 1
  LOAD32 0x8000000D       ; "game_role_create"
  LOADV 6
  SYSCALL holderPut 3 0
  LOAD8 5
  LOAD32 0x80000003
  SYSCALL enqueueLoad 2 1
  SAVEV 7
  LOAD8 7
  SAVEV 2
  RET
not_created:
  LOADV 2
  EQ8 7
  JNE not_role
  ; the role is set up: the package's bytes go to the world, and the loader builds it
  LOAD32 0x8000000E       ; "demo.pkg"
  SYSCALL requestAsync 1 0
  LOAD8 6
  LOAD32 0x80000003
  SYSCALL enqueueLoad 2 1
  SAVEV 7
  LOAD8 8
  SAVEV 2
  RET
not_role:
  LOADV 2
  EQ8 8
  JNE entered
  LOAD8 7                 ; enter the map of the enter values
  LOAD32 0x80000003
  SYSCALL enqueueLoad 2 1
  SAVEV 7
  LOAD8 9
  SAVEV 2
  RET
entered:
  LOAD8 10
  SAVEV 2
  LOADV 3
  SYSCALL closeWindow 1 0
  LOAD8 1                 ; the map shows through
  SYSCALL setTransparent 1 0
  LOAD8 0                 ; the start-up is done: the world runs and is drawn
  SYSCALL hideWorld 1 0
not_ready:
  RET

; The client setup: no icon set, the unit programs loaded, no world-only message ids, the world's tuning, and an
; empty effect table up to the state effects' entry (16).
.func setup locals=1
  LOAD8 17
  SYSCALL newTableB 1 0
  LOAD32 0x8000000F       ; the units' programs, before the world binds its units to them
  SYSCALL loadProgram 1 0
  LOAD32 0x80000010
  SYSCALL loadProgram 1 0
  LOAD32 0x80000011
  SYSCALL loadProgram 1 0
  LOAD32 0x80000012
  SYSCALL loadProgram 1 0
  STALLOC 22
  SAVEVS 0
  ; the tuning values by their place: digit stride, report distance and intervals, the other players'
  ; timeout, the popups' life and spacing, the forced report, look-ahead, idle interval, map target limit
  LOAD8 10
  LOADVS 0
  LOAD8 2
  STSAVE
  LOAD8 32
  LOADVS 0
  LOAD8 7
  STSAVE
  LOAD16 500
  LOADVS 0
  LOAD8 8
  STSAVE
  LOAD16 200
  LOADVS 0
  LOAD8 9
  STSAVE
  LOAD32 60000
  LOADVS 0
  LOAD8 10
  STSAVE
  LOAD16 1500
  LOADVS 0
  LOAD8 11
  STSAVE
  LOAD8 4
  LOADVS 0
  LOAD8 12
  STSAVE
  LOAD16 3000
  LOADVS 0
  LOAD8 14
  STSAVE
  LOAD8 64
  LOADVS 0
  LOAD8 16
  STSAVE
  LOAD8 40
  LOADVS 0
  LOAD8 18
  STSAVE
  LOAD8 20
  LOADVS 0
  LOAD8 20
  STSAVE
  LOAD8 0                 ; no icon set
  LOAD8 0
  ALLOC 11                ; no cached program names
  LOAD8 0                 ; no border flash
  STALLOC 0               ; no message ids only the world takes
  LOADVS 0
  SYSCALL clientSetup 5 0
  RET
