// Program entry.
#include "app/shell/zintra_entry.h"

int main(int argc, char** argv) { return zintra_main(argc, argv); }
