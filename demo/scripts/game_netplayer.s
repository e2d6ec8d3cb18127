; Other players' program: the world binds their units to it; its command function gives each its figure.
.include "../natives.s"
.stack 64
.string "player.ctn"   ; 0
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
.include "../unit_command.s"
