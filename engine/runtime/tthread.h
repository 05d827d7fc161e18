// Threads and locks: a recursive mutex, a read-write lock with time-outs,
// a thread wrapper, counting semaphores, a one-time initialisation guard and
// the process-wide denormal-number setting.
//
// Every operation accepts a null record and then does nothing, returning -1
// (or 2 for tthread_destroy) as stated below.  Time-outs are milliseconds;
// TTHREAD_INFINITE waits for ever.
#pragma once

#include <atomic>
#include <cstdint>

#include <pthread.h>

struct plat_thread;

constexpr int32_t TTHREAD_INFINITE = 0x7FFFFFFF;

// ------------------------------------------------------------------ mutex

// A recursive mutex: the owning thread may lock it again (and must unlock
// it as often).  It inherits priority: while a higher-priority thread (the
// sound thread) waits for it, the holder runs at that priority.
struct tmutex {
    uint32_t flags;
    pthread_mutex_t cs;
    // The holder's own (written only with the mutex held): how often it
    // has locked, and when its outermost lock began while a hold probe was
    // set (steady clock, ns; 0 otherwise).
    uint32_t depth;
    int64_t since_ns;
};

// 0, -1 for null.  The flag word is stored with bit 0 cleared.
int tmutex_init(tmutex* mutex, uint32_t flags);
int tmutex_lock(tmutex* mutex);
// 0 when taken, 1 when another thread holds it, -1 for null.
int tmutex_trylock(tmutex* mutex);
int tmutex_unlock(tmutex* mutex);
int tmutex_destroy(tmutex* mutex);

// A hold probe (tests and benchmarks): after the outermost unlock of a
// mutex whose outermost lock came while the probe was set, the unlocking
// thread calls it with the time the mutex was held.  It runs on whatever
// thread unlocked, the sound thread included: it must not wait, allocate or
// log.  Null (the default) turns it off; then a lock costs one relaxed load
// more and no clock read.
using tmutex_hold_probe = void (*)(const tmutex* mutex, int64_t held_ns);
void tmutex_set_hold_probe(tmutex_hold_probe probe);

// -------------------------------------------------------- read-write lock

// Lock word: 0 free, 1..0x7FFF readers inside, 0x8000 a writer inside.
// While a writer waits (writer_waiting 1), new readers stay out.
constexpr int32_t TRWLOCK_WRITER = 0x8000;

struct trwlock {
    std::atomic<int32_t> lock;
    std::atomic<int32_t> writer_waiting;
};

int trwlock_init(trwlock* lock);
// 0 when the lock is held, -1 on time-out (or null).  0 tries once (so
// does a negative time-out); a finite wait sleeps 1 ms between tries;
// TTHREAD_INFINITE sleeps until an unlock lets the caller in.
int trwlock_read_lock(trwlock* lock, int32_t timeout_ms);
int trwlock_write_lock(trwlock* lock, int32_t timeout_ms);
int trwlock_read_unlock(trwlock* lock);
int trwlock_write_unlock(trwlock* lock);
int trwlock_destroy(trwlock* lock);
// The one operation behind both lock calls: write 1 for a writer.
int trwlock_lock(std::atomic<int32_t>* lock_word, std::atomic<int32_t>* writer_waiting, int write,
                 int32_t timeout_ms);

// ---------------------------------------------------------------- threads

// Thread function: takes the user data; its result is ignored.
using tthread_fn = int (*)(void* user_data);

// State shared between a record and its running thread; it outlives the
// record's use when a thread is left running (see tthread_destroy).
struct tthread_shared;

struct tthread {
    plat_thread* handle;      // platform thread, null when none
    void* host;               // stored for the owner, unused by the wrapper
    void* user_data;
    tthread_fn function;      // null when no thread runs in the record
    uint8_t finished;         // 1 once the function has returned (see tthread_is_finished)
    tthread_shared* shared;
};

// Zeroes the whole record (an unused record).
void tthread_clear(tthread* thread);
// Fills the record and starts the thread (default stack size).  The thread
// applies the denormal setting, runs function(user_data), then sets the
// finished flag.  0; -1 for a null record or function, or when no thread
// could be started (logged; the record is then left unused).
int tthread_create(tthread* thread, void* host, tthread_fn function, void* user_data, uint32_t flags);
// Ends the use of the record.  timeout_ms: TTHREAD_INFINITE waits for ever;
// 0 gives the thread up at once; other values wait in rounds of at most
// 10 ms (each ends the moment the thread does), then
// give it up; a negative value waits |timeout_ms| and never gives the thread
// up.  A thread cannot be killed safely on this platform: "giving up" means
// it is detached and left to run on alone (logged); the record is then
// unused and may be started again, but whatever the thread still uses must
// stay valid.
// Result: 0 the thread had ended or ended in time; 1 it was given up (or
// left running with the record unchanged, for a negative time-out); 2 for a
// null record or a failed wait.
int tthread_destroy(tthread* thread, int32_t timeout_ms);
// 1 when no thread runs in the record, 0 otherwise, -1 for null.
int tthread_is_unused(const tthread* thread);
// The finished flag (0 or 1), -1 for null.
int tthread_is_finished(const tthread* thread);
uint32_t tthread_current_process_id();
uint32_t tthread_current_thread_id();

// ------------------------------------------------------------- semaphores

constexpr int32_t TSEMAPHORE_MAX = 0x7FFF;

struct tsemaphore_state;

struct tsemaphore {
    tsemaphore_state* handle;  // null before create and after destroy
};

// The name is accepted for compatibility and ignored (the semaphore is
// private to the process).  initial_count 0..TSEMAPHORE_MAX.  0 or -1.
int tsemaphore_create(tsemaphore* sem, const char* name, int32_t initial_count, int32_t unused);
// 0 when taken, -1 on time-out, -2 on any other error (logged).  A
// negative time-out waits for ever, like TTHREAD_INFINITE.
int tsemaphore_wait(tsemaphore* sem, int32_t timeout_ms);
// Releases one count; -1 when the count is already at its maximum.
int tsemaphore_release(tsemaphore* sem);
int tsemaphore_destroy(tsemaphore* sem);

// ---------------------------------------------------- initialisation guard

struct singleton_guard {
    std::atomic<int32_t> users;
    std::atomic<int32_t> ready;  // 0, 1 ready, or SINGLETON_SHUTTING_DOWN
};

// The ready word from the moment the last user leaves until its shut-down
// ends with singleton_clear_ready.
constexpr int32_t SINGLETON_SHUTTING_DOWN = 2;

// 1 when the caller is the first user and must initialise (then call
// singleton_set_ready), 0 when another user has initialised already, -1 on
// time-out (the caller is then not counted as a user).  A caller arriving
// while the last user shuts the object down waits for the shut-down to end
// and then initialises afresh.
int singleton_enter(singleton_guard* guard, const char* name, int32_t timeout_ms, int32_t step_ms);
void singleton_set_ready(singleton_guard* guard);
void singleton_clear_ready(singleton_guard* guard);
// 1 when the caller was the last user and must shut down (and then call
// singleton_clear_ready), else 0.
int singleton_leave(singleton_guard* guard);

// ------------------------------------------------------- denormal numbers

// The process-wide setting (configuration key "denorm"): -1 leaves the
// processor's handling alone (the default), 0 switches denormal numbers off
// (flush to zero), 1 switches them on.
void denormal_numbers_set(int setting);
int denormal_numbers_get();
// Applies the setting to the calling thread.  0, or -1 when the processor
// offers no switch (logged unless log_failure is false: a sound thread
// reports it another way).
int denormal_numbers_apply(bool log_failure = true);
