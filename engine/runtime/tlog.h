// The log: one diagnostic channel to the console and to the log file
// "3:/zintra_log.txt" on the private temporary disk.
#pragma once

#include <cstdint>

int tlog_global_init(const char* virtual_name);
int tlog_global_deinit();

void tlog_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The low byte of each flag selects the output.  Disables nest.
int tlog_disable(int console, int file);
int tlog_enable(int console, int file);

// The options "-ncl" and "-nfl": switch the console or file log off for
// the rest of the run (the entry only ever switches them off; 0 switches
// back on).  With the file switch on, init still removes the old file.
void tlog_set_console_switch(int off);
void tlog_set_file_switch(int off);

// Platform path of the log file; null before init and after deinit.
const char* tlog_get_file_name();
// A new memory block with the last bytes of the log file (at most
// max_bytes) and a terminator; null when the file is empty or missing.
char* tlog_get_latest(void* context, uint32_t max_bytes);
