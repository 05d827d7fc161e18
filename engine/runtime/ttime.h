// The clocks: ticks (about 50,000 a second), milliseconds and nanoseconds
// since ttime_global_init, sleeping, and the wall clock.
//
// Everything reads the platform's counter and wall clock (platform.h), so a
// test can run the clocks on a scripted time with plat_set_os.
#pragma once

#include <cstdint>

// The tick rate aimed at.
constexpr uint32_t TTIME_TICK_RATE = 50000;

// Reads the counter frequency and, on the first call, the counter value the
// clocks count from.  Later calls on the same counter keep that start, so
// the clocks never run backwards; a new clock table (plat_set_os) or
// frequency starts them again.  0.  (The clocks initialise themselves on
// first use when this was not called.)
int ttime_global_init();

// Ticks since the start (wraps at 2^32, after about a day).
uint32_t ttime_ticks();
uint32_t ttime_ticks_per_second();
// Milliseconds since the start (wraps at 2^32 ms): unsigned differences of
// two readings are right across the wrap.
uint32_t ttime_ms();
uint64_t ttime_ns();
void ttime_sleep(uint32_t ms);

// Seconds of the system clock (UTC) since 1970-01-01; 0 when unreadable.
uint64_t ttime_seconds_since_1970();
// Fields of the local time.
int ttime_year();
int ttime_month();  // 1..12
int ttime_day();
int ttime_hours();
int ttime_minutes();
int ttime_seconds();
// "jan".."dec" for the current local month.
const char* ttime_month_name();
// The name of month 1..12; "" outside that range.
const char* ttime_month_name_of(int month);
