; The scene panel's program: the world tells it of map entries and other events. It keeps the slots and the
; notice function the client calls, so it loads and answers without errors until the scene natives are there.
; It lies over the map and lets it show through.
.include "../natives.s"
.stack 64
.func init export
  LOAD8 1
  SYSCALL set_transparent 1 0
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
; GameNotify(event, argument): an event of the world.
.func GameNotify export args=2
  RET
