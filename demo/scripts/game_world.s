; The world program the client calls by name: the start-up jobs load it once the natives for them are there. It
; keeps the slots and the functions the client calls, so it loads and answers without errors; the map, units
; and quests come with the world natives.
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
; GameCommand(self, command, argument): the world's own commands (touches on the map among them); 0 for every command until the demo's world scripts grow.
.func GameCommand export args=3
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
