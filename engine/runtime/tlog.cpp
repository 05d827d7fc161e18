// TEMPORARY: console-only log until the file log lands.
#include "engine/runtime/tlog.h"

#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"

int tlog_global_init(const char*) { return 0; }
int tlog_global_deinit() { return 0; }

void tlog_printf(const char* format, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n > 0) plat_console_write(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

int tlog_disable(int console, int) { return console; }
int tlog_enable(int console, int) { return console; }
void tlog_set_console_switch(int) {}
void tlog_set_file_switch(int) {}
const char* tlog_get_file_name() { return nullptr; }
char* tlog_get_latest(void*, uint32_t) { return nullptr; }
