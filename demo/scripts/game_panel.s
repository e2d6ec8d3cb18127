; The scene panel's program: it lies over the map and lets it show through. It gives the map view its minimap
; tables when the world is made, shows the minimap once the map is entered, and builds the scene while the layer
; waits for it (15010): a plate in the top left corner with the own role's name, the gold in the scene's image
; font beside a coin, and the status line (the area and the own role's cell, which the layer keeps up); then it
; asks for the badge, which the server alone has. Every few cycles it marks the units on the minimap by their kind.
; Lines said in chat (1009) show in the chat lines along the bottom and over their speakers.
.stack 64
.globals 8
; globals: 0 cycles since the last marking, 1..3 the marker colours (kept int arrays) of the own role, other
; players and everything else, 4 the font's image-set index in the scene, 5 in the map (1), 6 the message init
; builds, 7 the chat lines' panel (0 until the first map entry has made it)
.string "panel.zib"                          ; 0
.string "font.zib"                           ; 1
.string "badge.png"                          ; 2
.string "<cffe080>"                          ; 3 a chat line: the speaker's name in gold
.string "</c>: "                             ; 4
.string "aura.ctn"                           ; 5 the state effects' orbs

.func init export
  LOAD8 1
  SYSCALL setTransparent 1 0
  LOAD32 0xFF4040
  CALL 1 colours
  SAVEV 1
  LOAD32 0x60B0FF
  CALL 1 colours
  SAVEV 2
  LOAD32 0xFFE040
  CALL 1 colours
  SAVEV 3
  ; the minimap tables, as the map view reads them from a message: the palette of the tiles' colour indices
  ; (grass, path, water, stone), then the settings
  LOAD8 0
  LOAD8 0
  SYSCALL messageCreate 2 1
  SAVEV 6
  LOAD8 4
  CALL 1 put_short
  LOAD32 0x3C7A32
  CALL 1 put_int
  LOAD32 0xC8A870
  CALL 1 put_int
  LOAD32 0x3068C0
  CALL 1 put_int
  LOAD32 0x8A8A8A
  CALL 1 put_int
  LOAD8 20
  CALL 1 put_short
  LOAD32 0xE0000000       ; base: a translucent picture
  CALL 1 put_int
  LOAD8 10                ; blink period (ticks)
  CALL 1 put_int
  LOAD8 1                 ; one blink phase: the markers stay
  CALL 1 put_int
  LOAD8 6                 ; marker size
  CALL 1 put_int
  LOAD32 0xC8B478         ; outer frame
  CALL 1 put_int
  LOAD32 0x182030         ; inner frame
  CALL 1 put_int
  LOAD8 0
  CALL 1 put_int
  LOAD16 400              ; scale percent: 4 pixels a cell
  CALL 1 put_int
  LOAD8 0                 ; no size bands
  CALL 1 put_int
  LOAD16 400
  CALL 1 put_int
  LOAD8 0
  CALL 1 put_int
  LOAD16 400
  CALL 1 put_int
  LOAD16 1180             ; right edge on the world frame
  CALL 1 put_int
  LOAD8 12                ; top
  CALL 1 put_int
  LOAD8 0                 ; latency bar as wide as the minimap
  CALL 1 put_int
  LOAD8 3                 ; latency bar height
  CALL 1 put_int
  LOAD32 0x40E040         ; latency levels 0..3
  CALL 1 put_int
  LOAD32 0xE0E040
  CALL 1 put_int
  LOAD32 0xE09040
  CALL 1 put_int
  LOAD32 0xE04040
  CALL 1 put_int
  LOADV 6
  SYSCALL sendToMapView 1 0
  RET

; Marks the units every 16 cycles once in the map.
.func cycle export
  LOADV 5
  JNE done
  LOADV 0
  LOAD8 1
  ADD
  SAVEV 0
  LOADV 0
  LT8 16
  JEQ done
  LOAD8 0
  SAVEV 0
  CALL 0 mark_units
done:
  RET

; A line said in chat (1009: int32 uid, the speaker's name, the line) goes into the chat lines and over the
; speaker as a speech bubble while the speaker is in view.
.func message export locals=1
  SYSCALL messageCurrent 0 1
  SAVEVS 0
  LOADVS 0
  JNE done
  LOADVS 0
  SYSCALL messageCommand 1 1
  LOAD16 1009
  EQ
  JNE done
  LOADV 7
  JNE done                ; no chat lines yet
  LOADVS 0
  CALL 1 chat_line
done:
  RET
.func ui export
  RET
.func draw export
  RET
.func destroy export
  RET

; GameNotify(event, argument): an event of the world. The map entered (20) shows the minimap.
.func GameNotify export args=2
  LOADVS 0
  EQ8 20
  JNE done
  LOAD8 1
  SYSCALL setMinimapShown 1 0
  LOAD8 1
  SAVEV 5
  LOAD8 16                ; mark the units at the next cycle
  SAVEV 0
done:
  RET

; GameCommand(layer, command, argument): the scene's commands. While the layer waits (15010) the scene is built
; and set running; 0 for every command.
.func GameCommand export args=3
  LOADVS 1
  LOAD16 15010
  EQ
  JNE done
  CALL 0 build
done:
  LOAD8 0
  RET

; The panel's items, all above the script programs (layer 100); then the scene runs.
.func build locals=1
  LOAD32 0x80000000       ; "panel.zib"
  SYSCALL namedSet 1 1
  SYSCALL registerImageSet 1 1
  SAVEVS 0
  LOAD32 0x80000001       ; "font.zib"
  SYSCALL namedSet 1 1
  SYSCALL registerImageSet 1 1
  SAVEV 4
  ; the plate (layer, set, frame, x, y, transform, anchor)
  LOAD8 100
  LOADVS 0
  LOAD8 0
  LOAD8 16
  LOAD8 16
  LOAD8 0
  LOAD8 20                ; top | left
  SYSCALL addItemKind2 7 0
  ; the own role's name (text, x, y, offset, anchor, outlined, follow panels, colour, outline colour, layer)
  SYSCALL ownRoleName 0 1
  LOAD8 32
  LOAD8 28
  LOAD8 0
  LOAD8 20
  LOAD8 1
  LOAD8 0
  LOAD32 0xFFE080
  LOAD8 0
  LOAD8 100
  SYSCALL sceneAddFontText 10 0
  ; the coin (frame 15 of the font) and the gold in the font's digits (layer, set, base, x, y, spacing,
  ; anchor, number)
  LOAD8 100
  LOADV 4
  LOAD8 15
  LOAD16 140
  LOAD8 28
  LOAD8 0
  LOAD8 20
  SYSCALL addItemKind2 7 0
  LOAD8 100
  LOADV 4
  LOAD8 0
  LOAD16 158
  LOAD8 28
  LOAD8 1
  LOAD8 20
  LOAD16 250
  SYSCALL addItemKind7 8 0
  ; the status line: the area and the own role's cell (x, y, colour, outline colour, anchor, layer)
  LOAD8 32
  LOAD8 60
  LOAD32 0xE8E8F0
  LOAD8 0
  LOAD8 20
  LOAD8 100
  SYSCALL configureStatus 6 0
  LOAD8 3                 ; running
  SYSCALL setState 1 0
  ; the badge, which only the server has: "game_world" puts it on the plate when it has come
  LOAD32 0x80000002       ; "badge.png"
  SYSCALL requestAsync 1 0
  LOADV 7
  JEQ built
  CALL 0 build_chat
built:
  RET

; Once: the chat lines along the bottom (x, y, w, h, layer, counter, backdrop colour), the plate a tap greets
; from (owner 1, x, y, w, h, not following the lines, extra, top | left), and the state effects' animation, which
; the own role's program puts into the effect table when it has loaded.
.func build_chat
  LOAD8 24
  LOAD16 662
  LOAD16 560
  LOAD8 56
  LOAD8 100
  LOAD8 0
  LOAD32 0xA0182030
  SYSCALL addItemKind13 7 1
  SAVEV 7
  LOAD8 1
  LOAD8 16
  LOAD8 16
  LOAD16 252
  LOAD8 80
  LOAD8 0
  LOAD8 0
  LOAD8 20
  SYSCALL addHotRect 8 0
  LOAD8 0
  LOAD8 0
  SYSCALL findWorldObject 2 1
  LOAD8 1
  ALLOC 11
  LOAD32 0x80000005       ; "aura.ctn"
  DUP 1
  ASAVE8 0
  SYSCALL requestAnimations 2 0
  RET

; chat_line(message): the speaker (by uid) gets the line as a bubble for 5 s; the chat lines get it after the
; speaker's name.
.func chat_line args=1 locals=4
  LOADVS 0
  SYSCALL messageReadInt 1 1
  SAVEVS 1
  LOADVS 0
  SYSCALL messageReadString 1 1
  SAVEVS 2
  LOADVS 0
  SYSCALL messageReadString 1 1
  SAVEVS 3
  LOADVS 0
  LOAD8 1
  SYSCALL messageSetHandled 2 0
  LOAD8 -100              ; by uid
  LOADVS 1
  SYSCALL findWorldObject 2 1
  SAVEVS 4
  LOADVS 4
  JNE not_in_view
  LOADVS 4
  LOADVS 3
  LOAD16 5000
  SYSCALL setSpeech 3 0
not_in_view:
  LOADV 7
  LOAD32 0x80000003       ; the name in gold
  LOADVS 2
  SYSCALL joinLabel 2 1
  LOAD32 0x80000004
  SYSCALL joinLabel 2 1
  LOADVS 3
  SYSCALL joinLabel 2 1
  LOAD32 0xFFFFFF
  LOAD8 8                 ; at most 8 lines waiting
  SYSCALL appendB 4 0
  RET

; Each unit of the world gets a minimap marker in the colour of its kind.
.func mark_units locals=4
  SYSCALL unitList 0 1
  SAVEVS 0
  LOAD8 0
  SAVEVS 1
next:
  LOADVS 1
  LOADVS 0
  SYSCALL vectorSize 1 1
  LT
  JNE done
  LOADVS 0
  LOADVS 1
  SYSCALL vectorAt 2 1
  SAVEVS 2
  LOADV 3                 ; anything else
  SAVEVS 3
  LOADVS 2
  SYSCALL typeValue 1 1
  EQ8 1
  JNE not_player
  LOADV 2
  SAVEVS 3
not_player:
  LOADVS 2
  SYSCALL typeValue 1 1
  EQ8 0
  JNE not_own
  LOADV 1
  SAVEVS 3
not_own:
  LOADVS 2
  LOADVS 3
  SYSCALL setMinimapColors 2 0
  LOADVS 2
  LOAD8 1
  SYSCALL setShownOnMinimap 2 0
  LOADVS 1
  LOAD8 1
  ADD
  SAVEVS 1
  JMP next
done:
  RET

; A kept int array of one colour: a marker's colour in its only blink phase.
.func colours args=1 locals=1
  STALLOC 1
  SAVEVS 1
  LOADVS 0
  LOADVS 1
  LOAD8 0
  STSAVE
  LOADVS 1
  SYSCALL keep 1 1
  VRET

; A value written into the message init builds: an int, or a short (an int array's count).
.func put_int args=1
  LOADV 6
  LOADVS 0
  SYSCALL messageWriteInt 2 0
  RET
.func put_short args=1
  LOADV 6
  LOADVS 0
  SYSCALL messageWriteShort 2 0
  RET
