; The map exits' program: the world binds each exit of the map to it. An exit stands where its table entry puts it,
; with its name on a plate. When the own role walks onto an exit (a tap there walks it), the exit is asked of the
; server (1004: the exit's uid); the server's map-enter values (134) follow, and the map is entered on the loader's
; jobs (the package built again, then the map entered on those values). Once in the new map an exit only leads on
; after the own role has stepped off the exits (it arrives beside the way back).
.stack 64
.globals 6
; globals: 0 the exits (an int array of four {x, y, uid} entries, kept), 1 their count, 2 state (0 walking,
; 1 exit asked, 2 enter values came, 3 package being built, 4 map being entered), 3 the loader job waited for,
; 4 armed (1 once the own role stood off every exit)
.string "demo.pkg"   ; 0
.string ""           ; 1
.string "effect.ctn" ; 2 the exit's sparkle

.func init export
  STALLOC 12
  SYSCALL keep 1 1
  SAVEV 0
  RET

; Each tick: a step of the map change, or a look whether the own role stands on an exit.
.func cycle export locals=4
  LOADV 2
  EQ8 2
  JNE not_values
  LOAD32 0x80000000       ; "demo.pkg": its bytes go to the world, and the loader builds it
  SYSCALL requestAsync 1 0
  LOAD8 6
  LOAD32 0x80000001
  SYSCALL enqueueLoad 2 1
  SAVEV 3
  LOAD8 3
  SAVEV 2
  RET
not_values:
  LOADV 2
  EQ8 3
  JNE not_building
  LOADV 3
  SYSCALL loadReady 1 1
  JNE wait
  LOAD8 7                 ; enter the map of the enter values
  LOAD32 0x80000001
  SYSCALL enqueueLoad 2 1
  SAVEV 3
  LOAD8 4
  SAVEV 2
  RET
not_building:
  LOADV 2
  EQ8 4
  JNE not_entering
  LOADV 3
  SYSCALL loadReady 1 1
  JNE wait
  LOAD8 0
  SAVEV 4                 ; not armed until the role stood off the exits
  LOAD8 0
  SAVEV 2
  RET
not_entering:
  LOADV 2
  JEQ wait                ; an exit asked: the server answers
  LOAD8 0
  LOAD8 0
  SYSCALL findWorldObject 2 1
  SAVEVS 0
  LOADVS 0
  JNE wait                ; no own role
  LOADVS 0
  SYSCALL unitPosition 1 1
  SAVEVS 1
  LOAD8 0
  SAVEVS 2                ; the exit looked at
next:
  LOADVS 2
  LOADV 1
  LT
  JNE none_near
  LOADVS 1
  LOAD8 0
  ALOAD
  LOADV 0
  LOADVS 2
  LOAD8 3
  MUL
  ALOAD
  SUB
  CALL 1 within
  LOADVS 1
  LOAD8 1
  ALOAD
  LOADV 0
  LOADVS 2
  LOAD8 3
  MUL
  LOAD8 1
  ADD
  ALOAD
  SUB
  CALL 1 within
  AND
  JEQ near
  INCVS 2
  JMP next
near:
  LOADV 4
  JNE wait                ; just arrived beside it
  LOAD16 1004
  LOAD8 0
  SYSCALL messageCreate 2 1
  SAVEVS 3
  LOADVS 3
  LOADV 0
  LOADVS 2
  LOAD8 3
  MUL
  LOAD8 2
  ADD
  ALOAD
  SYSCALL messageWriteInt 2 0
  LOADVS 3
  SYSCALL messageSend 1 0
  LOAD8 0
  SAVEV 1                 ; the new map brings its own exits
  LOAD8 1
  SAVEV 2
  RET
none_near:
  LOAD8 1
  SAVEV 4
wait:
  RET

; The server's enter values after an exit was asked; the world keeps them (the message stays unhandled).
.func message export locals=1
  LOADV 2
  EQ8 1
  JNE done
  SYSCALL messageCurrent 0 1
  SAVEVS 0
  LOADVS 0
  JNE done
  LOADVS 0
  SYSCALL messageCommand 1 1
  LOAD16 134
  EQ
  JNE done
  LOAD8 2
  SAVEV 2
done:
  RET
.func ui export
  RET
.func draw export
  RET
.func destroy export
  RET

; GameCommand(self, command, argument): a new exit (10005, {x, y} of its table entry) is placed there, shows its
; name, asks for its sparkle and joins the exits looked at (four at most); once the sparkle is loaded (10020) it
; plays, looped. 0 for every command.
.func GameCommand export args=3
  LOADVS 1
  LOAD16 10020
  EQ
  JNE not_loaded
  LOADVS 0
  LOADVS 2
  SYSCALL attachDataAnimation 2 0
  LOADVS 0
  LOADVS 2
  LOAD8 1
  SYSCALL setAnimationPlaying 3 0
  LOADVS 0
  LOADVS 2
  LOAD8 0                 ; its one animation
  LOAD8 0                 ; looped
  LOAD8 0                 ; no event
  SYSCALL playAnimation 5 0
  JMP done
not_loaded:
  LOADVS 1
  LOAD16 10005
  EQ
  JNE done
  LOADVS 0
  LOADVS 2
  LOAD8 0
  ALOAD
  LOADVS 2
  LOAD8 1
  ALOAD
  SYSCALL unitSetPosition 3 0
  LOADVS 0
  LOAD8 1
  SYSCALL setDrawn 2 0
  LOADVS 0
  LOAD8 1
  SYSCALL setViewVisible 2 0
  LOADVS 0
  LOADVS 0
  SYSCALL displayName 1 1
  LOAD32 0xFFE080         ; pale gold
  LOAD8 0
  LOAD8 0
  SYSCALL addViewItem 5 0
  LOADVS 0
  LOAD8 1
  ALLOC 11
  LOAD32 0x80000002       ; "effect.ctn"
  DUP 1
  ASAVE8 0
  SYSCALL requestAnimations 2 0
  LOADV 1
  LT8 4
  JNE done
  LOADVS 2
  LOAD8 0
  ALOAD
  LOADV 0
  LOADV 1
  LOAD8 3
  MUL
  ASAVE
  LOADVS 2
  LOAD8 1
  ALOAD
  LOADV 0
  LOADV 1
  LOAD8 3
  MUL
  LOAD8 1
  ADD
  ASAVE
  LOADVS 0
  SYSCALL uidValue 1 1
  LOADV 0
  LOADV 1
  LOAD8 3
  MUL
  LOAD8 2
  ADD
  ASAVE
  INCV 1
done:
  LOAD8 0
  RET

; within(d): 1 when -40 < d < 40, the reach of an exit.
.func within args=1
  LOADVS 0
  LT8 40
  LOADVS 0
  GT8 -40
  AND
  VRET
