; Other players' program: the world binds their units to it; its command function gives each its figure.
.stack 64
.string "player.ctn"   ; 0
.func init export
  RET
.func cycle export
  RET
; The server's details of a unit (its name) reach the first unit program that sees them.
.func message export locals=1
  SYSCALL messageCurrent 0 1
  SAVEVS 0
  LOADVS 0
  JNE done
  LOADVS 0
  CALL 1 details
done:
  RET
.func ui export
  RET
.func draw export
  RET
.func destroy export
  RET
.include "../unit_command.s"
