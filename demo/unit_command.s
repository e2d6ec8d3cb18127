; GameCommand(self, command, argument) of the unit programs: the created unit (10005) is drawn with its name plate
; and asks for its animation file, string 0 of the including program; once the file is loaded (10020, the
; argument its name) the animation is attached and plays, looped, the one of the unit's direction, and the plate
; gets the unit's name (by then the server's view of the unit has named it). 0 for every command.
.func GameCommand export args=3
  LOADVS 1
  LOAD16 10005
  EQ
  JNE loaded
  LOADVS 0
  LOAD8 1
  SYSCALL set_drawn 2 0
  LOADVS 0
  LOAD8 1
  SYSCALL set_plate_shown 2 0
  LOADVS 0
  LOAD8 1
  ALLOC 11                ; a string array of one name
  LOAD32 0x80000000       ; the animation file
  DUP 1
  ASAVE8 0
  SYSCALL request_animations 2 0
  JMP done
loaded:
  LOADVS 1
  LOAD16 10020
  EQ
  JNE done
  LOADVS 0
  LOADVS 2
  SYSCALL attach_data_animation 2 0
  LOADVS 0
  LOADVS 2
  LOAD8 1
  SYSCALL set_animation_playing 3 0
  LOADVS 0
  LOADVS 2
  LOADVS 0
  SYSCALL unit_direction 1 1
  LOAD8 0                 ; looped
  LOAD8 0                 ; no event
  SYSCALL play_animation 5 0
  LOADVS 0
  LOADVS 0
  SYSCALL unit_display_name 1 1
  LOAD32 0xFFFFFF         ; white
  LOAD8 0                 ; no icons
  LOAD8 0
  SYSCALL add_plate_row 5 0
done:
  LOAD8 0
  RET
