; The Elder's quest, a quest program the server names and the client loads from its store. It marks the Elder
; (NPC 3001) with a quest to take; once the server's step sets its progress to {0, 1, 0} the quest is under way:
; its step goes to 1 (a global, so the server hears of it) and the Elder's mark changes.
.include "../quest_natives.s"
.stack 32
.globals 1
; globals: 0 the step (0 offered, 1 under way)

; Slot 0, once: the quest wakes on progress, and the Elder gets his mark.
.func init export
  LOAD8 0x40              ; a progress was set
  SYSCALL quest_event_mask 1 0
  LOAD16 3001
  LOAD8 1                 ; a quest to take
  LOAD8 0
  SYSCALL quest_world_command 3 0
  RET

; Slot 1, on each progress.
.func cycle export
  LOADV 0
  JEQ done                ; already under way
  LOAD8 1
  LOAD8 0
  SYSCALL quest_progress_is 2 1
  JNE done
  LOAD8 1
  SAVEV 0
  LOAD16 3001
  LOAD8 2                 ; under way
  LOAD8 0
  SYSCALL quest_world_command 3 0
done:
  RET

; target0(): the quest's first target, talking to the Elder, is done once it is under way.
.func target0 export
  LOADV 0
  RET
