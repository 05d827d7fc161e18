// Threads and locks over POSIX threads.
#include "engine/runtime/tthread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <new>

#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/trealtime.h"
#include "engine/runtime/ttime.h"
#include "platform/platform.h"

// ------------------------------------------------------------------ mutex

namespace {

// Every lock of the system inherits priority: a thread holding one runs at
// the priority of the highest thread waiting for it, so an interface thread
// holding a lock the sound thread wants cannot be held up by anything below
// the sound thread.  Where the system offers no inheritance the lock is a
// plain one.
int init_pthread_mutex(pthread_mutex_t* m, int type) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, type);
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    int rc = pthread_mutex_init(m, &attr);
    if (rc != 0) {
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_NONE);
        rc = pthread_mutex_init(m, &attr);
    }
    pthread_mutexattr_destroy(&attr);
    return rc;
}

// Locks.  A sound thread may only try a lock: on a marked thread every
// blocking lock call is counted, whether it finds the lock free or not.
int lock_pthread_mutex(pthread_mutex_t* m) {
    trealtime_note_blocking_wait();
    return pthread_mutex_lock(m);
}

std::atomic<tmutex_hold_probe> g_hold_probe{nullptr};

int64_t steady_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The lock was taken: the outermost one starts a hold.
void note_locked(tmutex* mutex) {
    if (mutex->depth++ == 0)
        mutex->since_ns = g_hold_probe.load(std::memory_order_relaxed) ? std::max<int64_t>(steady_ns(), 1) : 0;
}

}  // namespace

void tmutex_set_hold_probe(tmutex_hold_probe probe) { g_hold_probe.store(probe, std::memory_order_relaxed); }

int tmutex_init(tmutex* mutex, uint32_t flags) {
    if (!mutex) return -1;
    mutex->flags = flags & ~1u;
    mutex->depth = 0;
    mutex->since_ns = 0;
    return init_pthread_mutex(&mutex->cs, PTHREAD_MUTEX_RECURSIVE) == 0 ? 0 : -1;
}

int tmutex_lock(tmutex* mutex) {
    if (!mutex) return -1;
    if (lock_pthread_mutex(&mutex->cs) != 0) return -1;
    note_locked(mutex);
    return 0;
}

int tmutex_trylock(tmutex* mutex) {
    if (!mutex) return -1;
    int rc = pthread_mutex_trylock(&mutex->cs);
    if (rc == 0) {
        note_locked(mutex);
        return 0;
    }
    return rc == EBUSY ? 1 : -1;
}

int tmutex_unlock(tmutex* mutex) {
    if (!mutex) return -1;
    // Read before the unlock: afterwards the fields are the next holder's.
    int64_t held = -1;
    if (mutex->depth > 0 && --mutex->depth == 0 && mutex->since_ns) held = steady_ns() - mutex->since_ns;
    if (pthread_mutex_unlock(&mutex->cs) != 0) return -1;
    if (held >= 0)
        if (tmutex_hold_probe probe = g_hold_probe.load(std::memory_order_relaxed)) probe(mutex, held);
    return 0;
}

int tmutex_destroy(tmutex* mutex) {
    if (!mutex) return -1;
    return pthread_mutex_destroy(&mutex->cs) == 0 ? 0 : -1;
}

// -------------------------------------------------------- read-write lock

int trwlock_init(trwlock* lock) {
    if (!lock) return -1;
    lock->lock.store(0);
    lock->writer_waiting.store(0);
    return 0;
}

namespace {

// One attempt to enter; true when it stuck.
bool rw_try(std::atomic<int32_t>* lock_word, std::atomic<int32_t>* writer_waiting, int write) {
    int32_t v = lock_word->load(std::memory_order_relaxed);
    if (write) {
        if (v != 0) return false;
        return lock_word->compare_exchange_strong(v, TRWLOCK_WRITER, std::memory_order_acquire,
                                                  std::memory_order_relaxed);
    }
    // A reader stays out while a writer is inside or waiting, and when the
    // reader count is full (one more would read as a writer).
    if (writer_waiting->load() != 0 || v < 0 || v >= TRWLOCK_WRITER - 1) return false;
    return lock_word->compare_exchange_strong(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed);
}

// A waiter without time-out sleeps in the kernel until the word that keeps
// it out changes: a writer waits for the lock word, a reader for the lock
// word or, while writers wait, for the writer-waiting word.  Every change
// that can let a waiter in wakes the waiters of that word.
void wait_for_change(std::atomic<int32_t>* lock_word, std::atomic<int32_t>* writer_waiting, int write) {
    if (!write) {
        int32_t w = writer_waiting->load();
        if (w != 0) {
            writer_waiting->wait(w);
            return;
        }
    }
    int32_t v = lock_word->load();
    if (write ? v != 0 : (v < 0 || v >= TRWLOCK_WRITER - 1)) lock_word->wait(v);
}

void writer_stops_waiting(std::atomic<int32_t>* writer_waiting) {
    writer_waiting->fetch_sub(1);
    writer_waiting->notify_all();
}

}  // namespace

// The writer-waiting word counts the writers waiting, so a writer that
// gives up does not clear the mark of another one still waiting.
int trwlock_lock(std::atomic<int32_t>* lock_word, std::atomic<int32_t>* writer_waiting, int write,
                 int32_t timeout_ms) {
    if (!lock_word || !writer_waiting) return -1;
    if (timeout_ms < 0) timeout_ms = 0;
    const bool infinite = timeout_ms == TTHREAD_INFINITE;
    bool waiting = false;  // this writer is counted in writer_waiting
    bool timing = false;
    uint32_t prev = 0;
    uint64_t elapsed = 0;  // ticks, summed so a long wait survives the tick wrap
    uint64_t limit = 0;
    if (timeout_ms != 0) trealtime_note_blocking_wait();  // a call that may wait, taken free or not
    for (;;) {
        if (rw_try(lock_word, writer_waiting, write)) {
            if (waiting) writer_stops_waiting(writer_waiting);
            return 0;
        }
        if (timeout_ms == 0) return -1;
        if (write && !waiting) {
            writer_waiting->fetch_add(1);
            waiting = true;
        }
        if (infinite) {
            wait_for_change(lock_word, writer_waiting, write);
            continue;
        }
        uint32_t now = ttime_ticks();
        if (!timing) {
            timing = true;
            limit = uint64_t(ttime_ticks_per_second()) * uint64_t(timeout_ms) / 1000;
        } else {
            elapsed += uint32_t(now - prev);
            if (elapsed >= limit) {
                if (waiting) writer_stops_waiting(writer_waiting);
                return -1;
            }
        }
        prev = now;
        ttime_sleep(1);
    }
}

int trwlock_read_lock(trwlock* lock, int32_t timeout_ms) {
    if (!lock) return -1;
    return trwlock_lock(&lock->lock, &lock->writer_waiting, 0, timeout_ms);
}

int trwlock_write_lock(trwlock* lock, int32_t timeout_ms) {
    if (!lock) return -1;
    return trwlock_lock(&lock->lock, &lock->writer_waiting, 1, timeout_ms);
}

int trwlock_read_unlock(trwlock* lock) {
    if (!lock) return -1;
    int32_t v = lock->lock.load(std::memory_order_relaxed);
    do {
        if (v <= 0 || v >= TRWLOCK_WRITER) return -1;  // no reader inside
    } while (!lock->lock.compare_exchange_weak(v, v - 1, std::memory_order_release, std::memory_order_relaxed));
    lock->lock.notify_all();
    return 0;
}

int trwlock_write_unlock(trwlock* lock) {
    if (!lock) return -1;
    lock->lock.store(0, std::memory_order_release);
    lock->lock.notify_all();
    return 0;
}

int trwlock_destroy(trwlock* lock) { return lock ? 0 : -1; }

// ---------------------------------------------------------------- threads

// Owned together by the record and the running thread; the last of the two
// frees it.  The thread touches nothing else, so a record whose thread was
// given up can be reused or freed at once.
struct tthread_shared {
    std::atomic<int32_t> refs;
    std::atomic<uint8_t> finished;
    tthread_fn function;
    void* user_data;
};

namespace {

void shared_release(tthread_shared* s) {
    if (s && s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        s->~tthread_shared();
        tmem_free(s);
    }
}

void thread_entry(void* arg) {
    auto* s = static_cast<tthread_shared*>(arg);
    denormal_numbers_apply();
    s->function(s->user_data);
    s->finished.store(1, std::memory_order_release);
    shared_release(s);
}

// The thread has ended and its handle is gone: the record becomes unused.
void record_closed(tthread* t, uint8_t finished) {
    shared_release(t->shared);
    t->shared = nullptr;
    t->handle = nullptr;
    t->function = nullptr;
    t->finished = finished;
}

// Stands in for killing: no thread can be stopped safely from outside on
// this platform, so it is detached and left to end on its own.
int record_abandon(tthread* t) {
    tlog_printf("tthread_destroy(): thread %p did not end in time; left running\n", (void*)t);
    plat_thread_detach(t->handle);
    record_closed(t, 0);
    return 1;
}

bool shared_finished(const tthread* t) {
    return t->shared && t->shared->finished.load(std::memory_order_acquire);
}

// Waits for the thread; true when it ended (the handle is then closed).
bool record_join(tthread* t, int timeout_ms) {
    int rc = plat_thread_join(t->handle, timeout_ms);
    if (rc != 0) return false;
    record_closed(t, 1);
    return true;
}

}  // namespace

void tthread_clear(tthread* thread) {
    if (!thread) return;
    thread->handle = nullptr;
    thread->host = nullptr;
    thread->user_data = nullptr;
    thread->function = nullptr;
    thread->finished = 0;
    thread->shared = nullptr;
}

int tthread_create(tthread* thread, void* host, tthread_fn function, void* user_data, uint32_t flags) {
    (void)flags;
    if (!thread || !function) return -1;
    trealtime_note_thread_start();
    tthread_clear(thread);
    thread->host = host;
    thread->user_data = user_data;
    void* mem = tmem_new(sizeof(tthread_shared), "tthread_create");
    if (!mem) return -1;
    auto* s = new (mem) tthread_shared{};
    s->refs.store(2);
    s->finished.store(0);
    s->function = function;
    s->user_data = user_data;
    thread->shared = s;
    thread->function = function;
    thread->handle = plat_thread_start(thread_entry, s, 0, PLAT_PRIORITY_NORMAL);
    if (!thread->handle) {
        tlog_printf("tthread_create(): can't start a thread\n");
        s->~tthread_shared();
        tmem_free(s);
        thread->shared = nullptr;
        thread->function = nullptr;
        return -1;
    }
    return 0;
}

int tthread_destroy(tthread* thread, int32_t timeout_ms) {
    if (!thread) return 2;
    if (!thread->function) return 0;
    if (timeout_ms != 0) trealtime_note_blocking_wait();  // a join, ended thread or not
    const bool may_abandon = timeout_ms >= 0;
    int64_t left = timeout_ms < 0 ? -int64_t(timeout_ms) : int64_t(timeout_ms);
    if (left >= TTHREAD_INFINITE) {
        int rc = plat_thread_join(thread->handle, -1);
        if (rc != 0) {
            tlog_printf("WaitForSingleObject() error %d\n", rc);
            return 2;
        }
        record_closed(thread, 1);
        return 0;
    }
    for (;;) {
        // An ended thread is joined at once, whatever the time-out.
        if (shared_finished(thread) && record_join(thread, -1)) return 0;
        if (left <= 0) return may_abandon ? record_abandon(thread) : 1;
        int32_t round = int32_t(std::min<int64_t>(left, 10));
        if (record_join(thread, round)) return 0;
        left -= round;
    }
}

int tthread_is_unused(const tthread* thread) {
    if (!thread) return -1;
    return thread->function ? 0 : 1;
}

int tthread_is_finished(const tthread* thread) {
    if (!thread) return -1;
    if (thread->shared) return shared_finished(thread) ? 1 : 0;
    return thread->finished ? 1 : 0;
}

uint32_t tthread_current_process_id() { return plat_process_id(); }
uint32_t tthread_current_thread_id() { return plat_thread_id(); }

// ------------------------------------------------------------- semaphores

struct tsemaphore_state {
    pthread_mutex_t mutex;
    pthread_cond_t cond;  // on the monotonic clock
    int32_t count;
};

int tsemaphore_create(tsemaphore* sem, const char* name, int32_t initial_count, int32_t unused) {
    (void)name;
    (void)unused;
    if (!sem) return -1;
    sem->handle = nullptr;
    if (initial_count < 0 || initial_count > TSEMAPHORE_MAX) return -1;
    auto* s = static_cast<tsemaphore_state*>(tmem_new(sizeof(tsemaphore_state), "tsemaphore_create"));
    if (!s) return -1;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int rc_cond = pthread_cond_init(&s->cond, &attr);
    pthread_condattr_destroy(&attr);
    int rc_mutex = init_pthread_mutex(&s->mutex, PTHREAD_MUTEX_NORMAL);
    if (rc_cond != 0 || rc_mutex != 0) {
        if (rc_cond == 0) pthread_cond_destroy(&s->cond);
        if (rc_mutex == 0) pthread_mutex_destroy(&s->mutex);
        tmem_free(s);
        return -1;
    }
    s->count = initial_count;
    sem->handle = s;
    return 0;
}

int tsemaphore_wait(tsemaphore* sem, int32_t timeout_ms) {
    if (!sem || !sem->handle) return -2;
    tsemaphore_state* s = sem->handle;
    const bool infinite = timeout_ms == TTHREAD_INFINITE || timeout_ms < 0;
    timespec deadline{};
    if (!infinite && timeout_ms > 0) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeout_ms / 1000;
        deadline.tv_nsec += long(timeout_ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    int result = 0;
    // A try (time-out 0) never blocks: a count held by another thread's
    // call for that moment reads as none.  Every other wait is a blocking
    // call for the sound-thread marker, available count or not.
    if (timeout_ms == 0) {
        if (pthread_mutex_trylock(&s->mutex) != 0) return -1;
    } else {
        lock_pthread_mutex(&s->mutex);
    }
    while (s->count == 0) {
        if (timeout_ms == 0) {
            result = -1;
            break;
        }
        int rc = infinite ? pthread_cond_wait(&s->cond, &s->mutex)
                          : pthread_cond_timedwait(&s->cond, &s->mutex, &deadline);
        if (rc == ETIMEDOUT) {
            result = -1;
            break;
        }
        if (rc != 0) {
            result = -2;
            pthread_mutex_unlock(&s->mutex);
            tlog_printf("WaitForSingleObject() error %d\n", rc);
            return result;
        }
    }
    if (result == 0) s->count--;
    pthread_mutex_unlock(&s->mutex);
    return result;
}

int tsemaphore_release(tsemaphore* sem) {
    if (!sem || !sem->handle) return -1;
    tsemaphore_state* s = sem->handle;
    int result = -1;
    lock_pthread_mutex(&s->mutex);
    if (s->count < TSEMAPHORE_MAX) {
        s->count++;
        result = 0;
        pthread_cond_signal(&s->cond);
    }
    pthread_mutex_unlock(&s->mutex);
    return result;
}

int tsemaphore_destroy(tsemaphore* sem) {
    if (!sem) return -1;
    tsemaphore_state* s = sem->handle;
    if (s) {
        pthread_cond_destroy(&s->cond);
        pthread_mutex_destroy(&s->mutex);
        tmem_free(s);
    }
    sem->handle = nullptr;
    return 0;
}

// ---------------------------------------------------- initialisation guard

namespace {

// Waits in steps until the ready flag equals `want`; false on time-out.
bool wait_ready(singleton_guard* g, int32_t want, int32_t timeout_ms, int32_t step_ms) {
    int64_t waited = 0;
    for (;;) {
        if (g->ready.load(std::memory_order_acquire) == want) return true;
        if (waited > timeout_ms) return false;
        ttime_sleep(uint32_t(step_ms));
        waited += step_ms;
    }
}

}  // namespace

int singleton_enter(singleton_guard* guard, const char* name, int32_t timeout_ms, int32_t step_ms) {
    if (!guard) return -1;
    if (step_ms < 1) step_ms = 1;
    if (!name) name = "";
    const bool first = guard->users.fetch_add(1, std::memory_order_acq_rel) == 0;
    // The first user waits for a previous shut-down to finish; later users
    // wait for the first one's initialisation (a ready word still marked
    // by a shut-down does not count).
    if (wait_ready(guard, first ? 0 : 1, timeout_ms, step_ms)) return first ? 1 : 0;
    tlog_printf(first ? "%s singleton init timeout2\n" : "%s singleton init timeout\n", name);
    guard->users.fetch_sub(1, std::memory_order_acq_rel);
    return -1;
}

void singleton_set_ready(singleton_guard* guard) {
    if (guard) guard->ready.store(1, std::memory_order_release);
}

void singleton_clear_ready(singleton_guard* guard) {
    if (guard) guard->ready.store(0, std::memory_order_release);
}

// The last user marks the object as shutting down before it stops being
// counted, so no user arriving from then on takes the object for ready: a
// newcomer becomes the first user and waits for the shut-down to end, and
// the users after it wait for its initialisation.  When a newcomer slips in
// before the last user is uncounted, the mark is taken back and the object
// lives on.
int singleton_leave(singleton_guard* guard) {
    if (!guard) return 0;
    for (;;) {
        int32_t v = guard->users.load(std::memory_order_acquire);
        if (v <= 0) return 0;  // not entered
        if (v > 1) {
            if (guard->users.compare_exchange_weak(v, v - 1, std::memory_order_acq_rel, std::memory_order_relaxed))
                return 0;
            continue;
        }
        int32_t ready = 1;
        const bool marked = guard->ready.compare_exchange_strong(ready, SINGLETON_SHUTTING_DOWN, std::memory_order_acq_rel);
        if (guard->users.compare_exchange_strong(v, 0, std::memory_order_acq_rel, std::memory_order_relaxed)) return 1;
        if (marked) guard->ready.store(1, std::memory_order_release);
    }
}

// ------------------------------------------------------- denormal numbers

namespace {
std::atomic<int> g_denormal_setting{-1};
}

void denormal_numbers_set(int setting) { g_denormal_setting.store(setting < 0 ? -1 : (setting ? 1 : 0)); }

int denormal_numbers_get() { return g_denormal_setting.load(); }

int denormal_numbers_apply(bool log_failure) {
    int setting = g_denormal_setting.load();
    if (setting < 0) return 0;
    // Off means flush to zero; on restores IEEE behaviour.
    if (plat_fp_flush_denormals(setting == 0 ? 1 : 0) == 0) return 0;
    if (log_failure) tlog_printf(setting ? "Can't enable denormal numbers.\n" : "Can't disable denormal numbers.\n");
    return -1;
}
