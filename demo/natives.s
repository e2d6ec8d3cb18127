; Names of the native functions the demo scripts call, by id. They stand in until the natives' own registry
; gives the names; a native that is not registered yet returns 0, so these scripts run (and draw nothing) before
; the natives land.
.native screen_graphics 0x0019
.native set_color 0x0013
.native fill_rect 0x0011
.native draw_rect 0x0014
.native draw_string 0x0012
.native screen_width 0x0016
.native screen_height 0x0017
.native uptime 0x0004
.native keep 0x0010
; the device profile's forms: the login's text field and its button
.native form_new 0x0061
.native form_text_field 0x0062
.native form_command 0x0063
.native form_show 0x0064
.native form_field_text 0x0065
.native last_command 0x0067
.native form_string_item 0x006B
; game messages
.native msg_create 0x0071
.native msg_command 0x0072
.native msg_read_byte 0x0076
.native msg_read_string 0x0078
.native msg_write_string 0x007B
.native msg_send 0x0088
.native msg_current 0x0089
.native msg_set_handled 0x008A
; pause and the network jobs
.native pause 0x2001
.native connect_job 0x2018
; windows and widgets
.native window_create 0x1230
.native window_show 0x1232
.native widget_create 0x1237
.native label_create 0x1243
.native add_child 0x1234
.native set_bounds 0x1239
.native set_padding 0x123a
; client setup, the loader's jobs, programs and the world's data
.native program_load 0x1200
.native world_instance 0x1202
.native holder_put 0x1206
.native window_close 0x1231
.native window_hide 0x1236
.native client_setup 0x1301
.native load_enqueue 0x1306
.native load_ready 0x1307
.native load_result 0x1308
.native request_async 0x1313
.native set_transparent 0x1101
; the world's objects and the own role's walk
.native find_world_object 0x1203
.native walk_to_screen_point 0x6190
.native hide_world 0x1309
; one unit's animations
.native request_animations 0x5001
.native attach_data_animation 0x5003
.native play_animation 0x5023
.native unit_direction 0x5044
.native set_drawn 0x5002
.native set_animation_playing 0x5004
.native set_plate_shown 0x5039
.native unit_display_name 0x5009
.native add_plate_row 0x5037
; the scene panel and the minimap: scene items, image sets, the map view's minimap tables, the own role's name,
; the units' minimap markers
.native msg_write_int 0x0079
.native msg_write_short 0x007A
.native vector_size 0x0092
.native vector_at 0x0095
.native own_role_name 0x00B5
.native image_set_named 0x0043
.native scene_set_state 0x5601
.native scene_add_image_set 0x5602
.native scene_add_frame 0x5606
.native scene_add_number 0x5615
.native scene_status_line 0x5632
.native scene_add_text 0x5633
.native minimap_tables 0x5506
.native minimap_shown 0x5507
.native world_units 0x5514
.native unit_type 0x5041
.native unit_minimap_colours 0x5085
.native unit_minimap_marker 0x5086
; the badge the server sends in chunks: asked for, received (its name compared) and drawn from its bytes
.native image_set_bytes 0x0044
.native text_equals 0x0027
; a lost connection: the client's reset back to the login window
.native client_reset 0x3005
; the units' details, plates, floating texts, quests and exits
.native msg_read_int 0x0074
.native str_add_int 0x0026
.native cache_detail 0x300A
.native set_display_name 0x5010
.native clear_plate_rows 0x5038
.native unit_id 0x5042
.native unit_uid 0x5043
.native set_unit_position 0x5020
.native show_popup 0x5031
.native unit_int 0x5058
.native set_unit_int 0x5059
.native unit_command 0x5046
.native unit_distance 0x5521
.native create_quest 0x5527
.native set_quest_state 0x5533
.native set_quest_progress 0x5502
.native quest_world_command 0x4008
.native quest_progress_is 0x4013
.native quest_event_mask 0x4016
.native unit_position 0x5019
.native holder_get 0x1205
