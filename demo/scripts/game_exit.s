; The map exits' program: the world binds its units to it. It keeps the slots and the command function the client
; calls, so it loads and answers without errors until the unit natives are there.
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
; GameCommand(self, command, argument): the unit's commands; 0 for every command until the demo's world scripts grow.
.func GameCommand export args=3
  LOAD8 0
  RET
