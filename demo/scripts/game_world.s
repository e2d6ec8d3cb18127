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
; {x, y, camera x, camera y, ...} in screen points) walks the own role there; 0 for every command.
.func GameCommand export args=3
  LOADVS 1
  LOAD16 14043
  EQ
  JNE done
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
