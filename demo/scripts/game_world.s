; The world program the client calls by name: the world loads it when it is created. It keeps the slots and the
; functions the client calls; a touch on the map walks the own role, and the units and quests come with the
; world natives. The badge the scene panel asked for arrives as a received file (RevcFile, on the loader's thread):
; the next cycle puts it into the panel. When the connection is lost (DisConnected, on the thread that lost it) the
; message is drawn over the world, and after a few seconds the client resets to the login window.
.stack 64
.globals 3
; globals: 0 the badge's bytes, kept until the cycle has made its image set (0: none waiting), 1 the connection
; lost (1: the message shows, 2: the reset is asked for), 2 when it was lost (uptime ms)
.string "badge.png"                          ; 0
.string "DisConnected"                       ; 1
.string "The connection to the server is lost. Back to the login..."  ; 2
.string "Hello!"                             ; 3 the own role's greeting
.func init export
  RET
.func cycle export
  LOADV 0
  JNE no_badge
  CALL 0 show_badge
no_badge:
  LOADV 1
  EQ8 1
  JNE done
  SYSCALL uptime 0 1
  LOADV 2
  SUB
  LOAD16 4000
  LT
  JEQ done                ; the message shows for 4 s
  LOAD8 2
  SAVEV 1
  LOAD8 0                 ; a whole reset: the session, the programs and the world go
  SYSCALL resetClient 1 0
done:
  RET
.func message export
  RET
.func ui export
  RET
; The lost connection's message, in a box across the middle of the screen.
.func draw export locals=1
  LOADV 1
  JNE done
  SYSCALL screenGraphics 0 1
  SAVEVS 0
  LOADVS 0
  LOAD32 0x101820
  SYSCALL setColor 2 0
  LOADVS 0
  LOAD16 410
  LOAD16 300
  LOAD16 700
  LOAD8 110
  SYSCALL fillRect 5 0
  LOADVS 0
  LOAD32 0xC8B478
  SYSCALL setColor 2 0
  LOADVS 0
  LOAD16 410
  LOAD16 300
  LOAD16 699
  LOAD8 109
  SYSCALL drawRect 5 0
  LOADVS 0
  LOAD32 0xFF8060
  SYSCALL setColor 2 0
  LOADVS 0
  LOAD32 0x80000001       ; "DisConnected"
  LOAD16 760
  LOAD16 318
  LOAD8 17                ; top | hcenter
  SYSCALL drawString 5 0
  LOADVS 0
  LOAD32 0xFFFFFF
  SYSCALL setColor 2 0
  LOADVS 0
  LOAD32 0x80000002
  LOAD16 760
  LOAD16 362
  LOAD8 17
  SYSCALL drawString 5 0
done:
  RET
.func destroy export
  RET
; GameCommand(self, command, argument): the world's own commands. A touch let go on the map (14043, the argument
; {x, y, camera x, camera y, the pick's seven values (a unit's uid first, a touch rectangle's owner second), ...}
; in screen points) on the scene panel's plate greets, on an NPC talks to it (1006 with its uid to the server);
; anywhere else it walks the own role there. A quest's command 0x4008
; (14030, {0x4008, NPC id, mark, -}) gives the NPC its quest mark. 0 for every command.
.func GameCommand export args=3 locals=2
  LOADVS 1
  LOAD16 14030
  EQ
  JNE not_quest
  LOADVS 2
  LOAD8 0
  ALOAD
  LOAD16 0x4008
  EQ
  JNE done
  LOAD8 3                 ; the NPC by its key
  LOADVS 2
  LOAD8 1
  ALOAD
  SYSCALL findWorldObject 2 1
  SAVEVS 3
  LOADVS 3
  JNE done
  LOADVS 3
  LOADVS 2
  LOAD8 2
  ALOAD
  SYSCALL setScriptInt 2 0
  LOADVS 3
  LOAD16 10200            ; its plate shows the mark
  LOAD8 0
  SYSCALL gameCommand 3 0
  JMP done
not_quest:
  LOADVS 1
  LOAD16 14043
  EQ
  JNE done
  LOADVS 2
  LOAD8 5
  ALOAD
  EQ8 1                   ; the scene panel's plate (its touch rectangle's owner)
  JNE not_plate
  CALL 0 greet
  JMP done
not_plate:
  LOADVS 2
  LOAD8 4
  ALOAD
  GT8 0
  JNE walk                ; no unit under the touch
  LOAD8 -100
  LOADVS 2
  LOAD8 4
  ALOAD
  SYSCALL findWorldObject 2 1
  SAVEVS 3
  LOADVS 3
  JNE walk
  LOADVS 3
  SYSCALL typeValue 1 1
  EQ8 3
  JNE walk
  LOAD16 1006
  LOAD8 0
  SYSCALL messageCreate 2 1
  SAVEVS 4
  LOADVS 4
  LOADVS 3
  SYSCALL uidValue 1 1
  SYSCALL messageWriteInt 2 0
  LOADVS 4
  SYSCALL messageSend 1 0
  JMP done
walk:
  LOAD8 0
  LOAD8 0
  SYSCALL findWorldObject 2 1   ; the own role, or none
  DUP 0
  JNE none
  LOAD8 0                 ; onto the point itself
  LOADVS 2
  LOAD8 0
  ALOAD                   ; x
  LOADVS 2
  LOAD8 1
  ALOAD                   ; y
  LOAD8 4                 ; the walking speed
  LOAD8 0                 ; no payload
  LOAD8 0                 ; no chase
  SYSCALL walkToScreenPoint 7 1
none:
  LOAD8 0
  RET
done:
  LOAD8 0
  RET
; greet(): the own role says its greeting: to the server (1008: the line), and to the own chat lines as the
; server's lines come (1009: uid, name, line), delivered here.
.func greet locals=2
  LOAD16 1008
  LOAD8 0
  SYSCALL messageCreate 2 1
  SAVEVS 0
  LOADVS 0
  LOAD32 0x80000003       ; "Hello!"
  SYSCALL messageWriteString 2 0
  LOADVS 0
  SYSCALL messageSend 1 0
  LOAD8 0
  LOAD8 0
  SYSCALL findWorldObject 2 1
  SAVEVS 1
  LOADVS 1
  JNE done
  LOAD16 1009
  LOAD8 0
  SYSCALL messageCreate 2 1
  SAVEVS 0
  LOADVS 0
  LOADVS 1
  SYSCALL uidValue 1 1
  SYSCALL messageWriteInt 2 0
  LOADVS 0
  SYSCALL ownRoleName 0 1
  SYSCALL messageWriteString 2 0
  LOADVS 0
  LOAD32 0x80000003
  SYSCALL messageWriteString 2 0
  LOADVS 0
  SYSCALL messageDeliver 1 0
done:
  RET
; RevcFile(name, version, bytes): a file the client received. The badge's bytes wait for the cycle, which runs
; on the game thread with the scene.
.func RevcFile export args=3
  LOAD32 0x80000000       ; "badge.png"
  LOADVS 0
  SYSCALL equalsText 2 1
  JNE done
  LOADV 0
  JEQ done                ; one is already waiting
  LOADVS 2
  SYSCALL keep 1 1
  SAVEV 0
done:
  RET
; isNeedDownloadPkg(flag): a map package is missing (1) and will be downloaded.
.func isNeedDownloadPkg export args=1
  RET
; DisConnected(): the connection to the server is gone. The cycle and the draw take it from here.
.func DisConnected export
  LOADV 1
  JEQ done
  SYSCALL uptime 0 1
  SAVEV 2
  LOAD8 1
  SAVEV 1
done:
  RET
; ScreenSizeChanged(width, height)
.func ScreenSizeChanged export args=2
  RET

; The badge in the scene panel's right end, over the plate (layer, set, frame, x, y, transform, anchor).
.func show_badge
  LOAD8 100
  LOADV 0
  SYSCALL bytesSet 1 1
  SYSCALL registerImageSet 1 1
  LOAD8 0
  LOAD16 218
  LOAD8 36
  LOAD8 0
  LOAD8 20                ; top | left
  SYSCALL addItemKind2 7 0
  LOADV 0
  FREE
  LOAD8 0
  SAVEV 0
  RET
