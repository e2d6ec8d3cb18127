; The UI program the game screen brings to the top after "game_init". Nothing to update yet.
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
