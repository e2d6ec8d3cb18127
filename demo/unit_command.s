; What the unit programs share: their command function, the name plate and the server's details of a unit.
; String 0 of the including program is the unit's animation file; the strings below follow it (1..6), so an
; including program declares its own strings after this file.
.string "!"           ; 1 the quest mark: a quest to take
.string "?"           ; 2 the quest mark: a quest under way
.string "-"           ; 3 a hit's text before its amount
.string "quest_mark"  ; 4 the world's data key of an NPC's mark, before its id
.string "vmDataAnimate"  ; 5 the unit's data key of a loaded animation, before the file's name
.string "+"           ; 6 a heal's text before its amount

; GameCommand(self, command, argument) of the unit programs: the created unit (10005) is drawn with its name plate
; and asks for its animation file; once the file is loaded (10020, the argument its name) the animation is
; attached and plays, looped, the one of the unit's direction, and the plate is built; another file loaded (the
; state effects' orbs) goes into the world's effect table at 16, which the state effects (3287) play. The demo's
; own command 10200
; (its quest mark, the unit's script int, changed) keeps the mark in the world's data, so the NPC has it again when
; it comes back into view, and builds the plate again; a hit the server reports (10060, {1, uid, amount, ...})
; rises over the unit as red text, and the amount of a heal (10070, {1, uid, amount, ...}) as green text. 0 for
; every command.
.func GameCommand export args=3 locals=1
  LOADVS 1
  LOAD16 10005
  EQ
  JNE loaded
  LOADVS 0
  LOAD8 1
  SYSCALL setDrawn 2 0
  LOADVS 0
  LOAD8 1
  SYSCALL setViewVisible 2 0
  LOADVS 0
  LOAD8 1
  ALLOC 11                ; a string array of one name
  LOAD32 0x80000000       ; the animation file
  DUP 1
  ASAVE8 0
  SYSCALL requestAnimations 2 0
  JMP done
loaded:
  LOADVS 1
  LOAD16 10020
  EQ
  JNE not_loaded
  LOAD32 0x80000000
  LOADVS 2
  SYSCALL equalsText 2 1
  JEQ figure
  ; another file: the state effects' animation, which goes into the world's effect table
  LOAD8 16
  LOADVS 0
  LOAD32 0x80000005       ; "vmDataAnimate" and the file's name: where the unit keeps the loaded player
  LOADVS 2
  SYSCALL joinLabel 2 1
  SYSCALL holderGet 2 1
  SYSCALL storeTableB 2 0
  JMP done
figure:
  LOADVS 0
  LOADVS 2
  SYSCALL attachDataAnimation 2 0
  LOADVS 0
  LOADVS 2
  LOAD8 1
  SYSCALL setAnimationPlaying 3 0
  LOADVS 0
  LOADVS 2
  LOADVS 0
  SYSCALL direction 1 1
  LOAD8 0                 ; looped
  LOAD8 0                 ; no event
  SYSCALL playAnimation 5 0
  LOADVS 0
  CALL 1 plate
  JMP done
not_loaded:
  LOADVS 1
  LOAD16 10200
  EQ
  JNE not_mark
  LOADVS 0
  SYSCALL scriptInt 1 1
  STALLOC 1
  SAVEVS 3
  LOADVS 3
  LOAD8 0
  STSAVE
  SYSCALL worldInstance 0 1
  LOADVS 0
  CALL 1 mark_key
  LOADVS 3
  SYSCALL holderPut 3 0
  LOADVS 0
  CALL 1 plate
  JMP done
not_mark:
  LOADVS 1
  LOAD16 10060
  EQ
  JNE not_hit
  LOADVS 0
  LOAD8 2                 ; text outlined in black
  LOAD32 0x80000003       ; "-" and the amount
  LOADVS 2
  LOAD8 2
  ALOAD
  SYSCALL appendNumber 2 1
  LOADVS 2
  LOAD8 2
  ALOAD                   ; the number (kept for a digit popup)
  LOAD32 0xFF4040         ; red
  LOAD8 90                ; rise in pixels
  LOAD8 30                ; ticks shown
  LOAD8 1                 ; in front of the figure
  LOAD8 0                 ; no delay
  SYSCALL showPopup 9 0
  JMP done
not_hit:
  LOADVS 1
  LOAD16 10070
  EQ
  JNE done
  LOADVS 0
  LOAD8 2                 ; text outlined in black
  LOAD32 0x80000006       ; "+" and the amount
  LOADVS 2
  LOAD8 2
  ALOAD
  SYSCALL appendNumber 2 1
  LOADVS 2
  LOAD8 2
  ALOAD
  LOAD32 0x40FF60         ; green
  LOAD8 90
  LOAD8 30
  LOAD8 1
  LOAD8 0
  SYSCALL showPopup 9 0
done:
  LOAD8 0
  RET

; mark_key(unit): the world's data key of the unit's quest mark.
.func mark_key args=1
  LOAD32 0x80000004       ; "quest_mark"
  LOADVS 0
  SYSCALL idValue 1 1
  SYSCALL appendNumber 2 1
  VRET

; plate(unit): the plate's rows from the bottom: the unit's name, then its quest mark (the unit's script int: 1 a
; quest to take, 2 one under way, else none; a unit without one takes the mark the world keeps for it).
.func plate args=1 locals=1
  LOADVS 0
  SYSCALL scriptInt 1 1
  JEQ marked
  SYSCALL worldInstance 0 1
  LOADVS 0
  CALL 1 mark_key
  SYSCALL holderGet 2 1
  SAVEVS 1
  LOADVS 1
  JNE marked
  LOADVS 0
  LOADVS 1
  LOAD8 0
  ALOAD
  SYSCALL setScriptInt 2 0
marked:
  LOADVS 0
  SYSCALL clearViewItems 1 0
  LOADVS 0
  LOADVS 0
  SYSCALL displayName 1 1
  LOAD32 0xFFFFFF         ; white
  LOAD8 0                 ; no icons
  LOAD8 0
  SYSCALL addViewItem 5 0
  LOADVS 0
  SYSCALL scriptInt 1 1
  EQ8 1
  JNE not_offered
  LOADVS 0
  LOAD32 0x80000001       ; "!"
  LOAD32 0xFFD000         ; gold
  LOAD8 0
  LOAD8 0
  SYSCALL addViewItem 5 0
  RET
not_offered:
  LOADVS 0
  SYSCALL scriptInt 1 1
  EQ8 2
  JNE none
  LOADVS 0
  LOAD32 0x80000002       ; "?"
  LOAD32 0xC8C8C8         ; silver
  LOAD8 0
  LOAD8 0
  SYSCALL addViewItem 5 0
none:
  RET

; details(message): the server's answer to a unit's detail request (197: int32 uid, its name) names the unit, goes
; into the client's detail cache under the unit's type and id (a unit seen again is named from there without a
; request) and rebuilds the plate. Other messages, and units no longer in the world, are left alone.
.func details args=1 locals=1
  LOADVS 0
  SYSCALL messageCommand 1 1
  LOAD16 197
  EQ
  JNE done
  LOAD8 -100              ; by uid
  LOADVS 0
  SYSCALL messageReadInt 1 1
  SYSCALL findWorldObject 2 1
  SAVEVS 1
  LOADVS 1
  JNE done
  LOADVS 1
  LOADVS 0
  SYSCALL messageReadString 1 1
  SYSCALL setDisplayName 2 0
  LOADVS 1
  SYSCALL typeValue 1 1
  LOADVS 1
  SYSCALL idValue 1 1
  LOADVS 0
  SYSCALL storeDetail 3 0
  LOADVS 0
  LOAD8 1
  SYSCALL messageSetHandled 2 0
  LOADVS 1
  CALL 1 plate
done:
  RET
