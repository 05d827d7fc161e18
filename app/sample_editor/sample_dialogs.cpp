// The sample dialogs: new sample, load, save, saving format and resample;
// and the conversions between frames and pattern lines.
#include "app/sample_editor/sample_editor.h"

void sample_editor_new_sample(int, int, tembra_net*, sample_editor_left_data*) {}
int load_sample(int, int, tembra_net*, window_manager*) { return -1; }
void save_sample(int, int, tembra_net*, window_manager*) {}
void save_sample_format_dialog(int, int, tembra_net*, window_manager*) {}
