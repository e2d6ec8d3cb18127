; The world program the client calls by name: the world loads it when it is created. It keeps the slots and the
; functions the client calls; a touch on the map walks the own role, and the units and quests come with the
; world natives.
.include "../natives.s"
.stack 64
.func init export
  RET
.func cycle export
  RET
.func message export
  RET
.func ui export
  RET
.func draw export
  RET
.func destroy export
  RET
; GameCommand(self, command, argument): the world's own commands. A touch let go on the map (14043, the argument
; {x, y, camera x, camera y, the pick's seven values (a unit's uid first), ...} in screen points) on an NPC talks
; to it (1006 with its uid to the server); anywhere else it walks the own role there. A quest's command 0x4008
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
  SYSCALL find_world_object 2 1
  SAVEVS 3
  LOADVS 3
  JNE done
  LOADVS 3
  LOADVS 2
  LOAD8 2
  ALOAD
  SYSCALL set_unit_int 2 0
  LOADVS 3
  LOAD16 10200            ; its plate shows the mark
  LOAD8 0
  SYSCALL unit_command 3 0
  JMP done
not_quest:
  LOADVS 1
  LOAD16 14043
  EQ
  JNE done
  LOADVS 2
  LOAD8 4
  ALOAD
  GT8 0
  JNE walk                ; no unit under the touch
  LOAD8 -100
  LOADVS 2
  LOAD8 4
  ALOAD
  SYSCALL find_world_object 2 1
  SAVEVS 3
  LOADVS 3
  JNE walk
  LOADVS 3
  SYSCALL unit_type 1 1
  EQ8 3
  JNE walk
  LOAD16 1006
  LOAD8 0
  SYSCALL msg_create 2 1
  SAVEVS 4
  LOADVS 4
  LOADVS 3
  SYSCALL unit_uid 1 1
  SYSCALL msg_write_int 2 0
  LOADVS 4
  SYSCALL msg_send 1 0
  JMP done
walk:
  LOAD8 0
  LOAD8 0
  SYSCALL find_world_object 2 1   ; the own role, or none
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
  SYSCALL walk_to_screen_point 7 1
none:
  LOAD8 0
  RET
done:
  LOAD8 0
  RET
; RevcFile(name, version, bytes): a file the client received.
.func RevcFile export args=3
  RET
; isNeedDownloadPkg(flag): a map package is missing (1) and will be downloaded.
.func isNeedDownloadPkg export args=1
  RET
; DisConnected(): the connection to the server is gone.
.func DisConnected export
  RET
; ScreenSizeChanged(width, height)
.func ScreenSizeChanged export args=2
  RET
