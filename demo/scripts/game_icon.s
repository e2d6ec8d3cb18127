; The unit icons' program: the world asks it for icons. It keeps the slots and the functions the client calls,
; so it loads and answers without errors until the icon natives are there.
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
; GameCommand(self, command, argument): an icon's commands and icon numbers (0: none); 0 for every command until the demo's world scripts grow.
.func GameCommand export args=3
  LOAD8 0
  RET
; ReceiveFile(name): a resource the icons wait for has arrived.
.func ReceiveFile export args=1
  RET
