; The own role's program: the world binds the own role to it; its command function gives the role its figure.
.include "../natives.s"
.stack 64
.string "role.ctn"   ; 0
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
