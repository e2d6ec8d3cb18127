; A quest program's own natives: the quest answers them itself, they are not in the natives' registry.
.native quest_world_command 0x4008
.native quest_progress_is 0x4013
.native quest_event_mask 0x4016
