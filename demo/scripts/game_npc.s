; The NPCs' program: the world binds their units to it; its command function gives each its figure. It also
; runs the NPCs' quests: the server offers one by name (1005), the loader reads its program from the store and the
; quest starts; the server's quest steps (1007) set its progress.
.stack 64
.globals 2
; globals: 0 the quest being loaded, 1 its loader job (0 none)
.string "npc.ctn"   ; 0
.func init export
  RET
; A quest program read from the store becomes a running quest.
.func cycle export
  LOADV 1
  JNE done
  LOADV 1
  SYSCALL loadReady 1 1
  JNE done
  LOADV 0
  LOAD8 0                 ; kind
  LOAD8 0
  LOAD8 0
  LOADV 1
  SYSCALL loadResult 1 1
  SYSCALL createQuestWithScript 5 1
  LOAD8 0
  SAVEV 1
  EQ8 1
  JNE done                ; the program did not load (the client logged why)
  LOADV 0
  LOAD8 1                 ; active
  SYSCALL setQuestState 2 0
done:
  RET
; The server's details of a unit (its name) reach the first unit program that sees them; the quests' messages
; are this program's.
.func message export locals=1
  SYSCALL messageCurrent 0 1
  SAVEVS 0
  LOADVS 0
  JNE done
  LOADVS 0
  CALL 1 details
  LOADVS 0
  CALL 1 quest_message
done:
  RET
.func ui export
  RET
.func draw export
  RET
.func destroy export
  RET
.include "../unit_command.s"

; quest_message(message): 1005 (int32 quest, its program's name) queues the program's load; 1007 (int32 quest,
; three progress bytes) sets the quest's progress.
.func quest_message args=1 locals=1
  LOADVS 0
  SYSCALL messageCommand 1 1
  LOAD16 1005
  EQ
  JNE not_offer
  LOADVS 0
  SYSCALL messageReadInt 1 1
  SAVEV 0
  LOAD8 0                 ; the file's bytes
  LOADVS 0
  SYSCALL messageReadString 1 1
  SYSCALL enqueueLoad 2 1
  SAVEV 1
  JMP handled
not_offer:
  LOADVS 0
  SYSCALL messageCommand 1 1
  LOAD16 1007
  EQ
  JNE done
  LOADVS 0
  SYSCALL messageReadInt 1 1
  STALLOC 3
  SAVEVS 1
  LOADVS 0
  SYSCALL messageReadByte 1 1
  LOADVS 1
  LOAD8 0
  STSAVE
  LOADVS 0
  SYSCALL messageReadByte 1 1
  LOADVS 1
  LOAD8 1
  STSAVE
  LOADVS 0
  SYSCALL messageReadByte 1 1
  LOADVS 1
  LOAD8 2
  STSAVE
  LOADVS 1
  SYSCALL setQuestProgress 2 0
handled:
  LOADVS 0
  LOAD8 1
  SYSCALL messageSetHandled 2 0
done:
  RET
