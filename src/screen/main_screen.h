#pragma once

void draw_main_screen();
void refresh_statistics();
void show_completion_stage(int stage);
void show_completion_box();
