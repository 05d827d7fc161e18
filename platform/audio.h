// Audio devices: a small wave-device interface under the engine's sound
// back end, with one table of drivers ("sdl", "null") and a scripted test
// device.
//
// Model: a direction (output or input) of one device is opened as a stream
// with a fixed format.  The owner gives the stream two buffers (prepare),
// queues them, and starts it.  The device plays (output) or fills (input)
// the queued buffers in order and hands each one back as a "done" message;
// the owner's own thread reads the messages with get_message, refills or
// empties the buffer and queues it again.  post_quit makes get_message
// return a quit message so the owner's thread can end.  reset stops the
// device and takes back every queued buffer without messages; close frees
// the stream (its owner's thread must have ended by then).
//
// Threads: queue and get_message are called by the owner (its opening
// thread first, then its message thread); the device side runs on a thread
// of its own.  Nothing on the message path takes a lock: the queue and the
// done messages are single-producer rings with atomic positions, and the
// owner waits on a semaphore.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <semaphore>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

// Capability bit of a device that takes 44.1 kHz stereo 16-bit directly.
constexpr uint32_t PLAT_AUDIO_FORMAT_44S16 = 0x800;

// Error codes of the operations (0 is success).  The numbers follow the
// classic wave-device codes so logs read the same on every platform.
enum plat_audio_error {
    PLAT_AUDIO_OK = 0,
    PLAT_AUDIO_ERROR = 1,         // unspecified; last_error() has the text
    PLAT_AUDIO_BADDEVICEID = 2,
    PLAT_AUDIO_INVALHANDLE = 5,
    PLAT_AUDIO_NODRIVER = 6,
    PLAT_AUDIO_NOMEM = 7,
    PLAT_AUDIO_BADFORMAT = 32,
    PLAT_AUDIO_SYNC = 35,
};

struct plat_audio_caps {
    char name[256];    // product name, UTF-8
    uint32_t formats;  // PLAT_AUDIO_FORMAT_44S16 when the format is taken as is
};

// Interleaved signed 16-bit samples in the machine's byte order.
struct plat_audio_format {
    int rate;      // frames per second
    int channels;  // 1 or 2
    int frames;    // frames of one buffer (a hint for the device's own period)
};

enum plat_audio_msg_type {
    PLAT_AUDIO_MSG_DONE = 1,  // buffer `buffer` is back; input: `bytes` recorded
    PLAT_AUDIO_MSG_QUIT = 2,  // post_quit was called
};

struct plat_audio_msg {
    int type;
    int buffer;
    uint32_t bytes;
};

constexpr int PLAT_AUDIO_BUFFERS = 2;

// The part of a stream shared by every driver: the two buffers, the ring of
// queued buffers (owner -> device) and the ring of done messages (device ->
// owner).  Drivers derive their stream records from it.
struct plat_audio_stream {
    int input = 0;
    plat_audio_format format{};
    struct buffer {
        uint8_t* data = nullptr;
        uint32_t bytes = 0;
        bool prepared = false;
    } buffers[PLAT_AUDIO_BUFFERS];

    // Buffers in the order queued.  Written by the owner, read by the device.
    int queued[4] = {};
    std::atomic<uint32_t> queue_wp{0}, queue_rp{0};
    // Done messages.  Written by the device, read by the owner.
    plat_audio_msg done[8] = {};
    std::atomic<uint32_t> done_wp{0}, done_rp{0};
    std::atomic<bool> quit{false};
    std::counting_semaphore<64> messages{0};

    virtual ~plat_audio_stream() = default;

    // Device side: the oldest queued buffer, or -1.
    int front() const {
        uint32_t rp = queue_rp.load(std::memory_order_relaxed);
        return rp == queue_wp.load(std::memory_order_acquire) ? -1 : queued[rp & 3];
    }
    // Device side: hand the oldest queued buffer back with `bytes`.
    void finish_front(uint32_t bytes) {
        uint32_t rp = queue_rp.load(std::memory_order_relaxed);
        int b = queued[rp & 3];
        queue_rp.store(rp + 1, std::memory_order_release);
        uint32_t wp = done_wp.load(std::memory_order_relaxed);
        done[wp & 7] = plat_audio_msg{PLAT_AUDIO_MSG_DONE, b, bytes};
        done_wp.store(wp + 1, std::memory_order_release);
        messages.release();
    }
    // Drops every queued buffer (device stopped).
    void drop_queued() { queue_rp.store(queue_wp.load(std::memory_order_acquire), std::memory_order_release); }
};

struct plat_audio_ops {
    // Number of devices of a direction; -1 when they cannot be listed.
    int (*count)(int input);
    int (*caps)(int input, int index, plat_audio_caps* out);  // 0 or an error code
    // Opens device `index` of a direction; 0 or an error code.
    int (*open)(int input, int index, const plat_audio_format* format, plat_audio_stream** out);
    // Gives buffer 0 or 1 its memory (owned by the caller).
    int (*prepare)(plat_audio_stream* s, int buffer, void* data, uint32_t bytes);
    int (*unprepare)(plat_audio_stream* s, int buffer);
    // Output: play the buffer after those queued.  Input: fill it.
    int (*queue)(plat_audio_stream* s, int buffer);
    int (*start)(plat_audio_stream* s);
    // Waits for the next message; 0, or -1 for a null stream.
    int (*get_message)(plat_audio_stream* s, plat_audio_msg* msg);
    int (*post_quit)(plat_audio_stream* s);
    int (*reset)(plat_audio_stream* s);
    int (*close)(plat_audio_stream* s);
    // Text of the driver's last failure ("" when none).
    const char* (*last_error)();
};

// The drivers of this platform, in the order they are tried by default:
// "sdl" then "null".
std::span<const plat_driver> plat_audio_drivers();
// Replaces the table (tests); an empty span restores the built-in one.  Not
// for use while streams are open.
void plat_audio_set_drivers(std::span<const plat_driver> table);
inline const plat_audio_ops* plat_audio_driver_ops(const plat_driver& d) {
    return static_cast<const plat_audio_ops*>(d.ops);
}

// The shared operations on the stream base, for the drivers' tables.
int plat_audio_base_prepare(plat_audio_stream* s, int buffer, void* data, uint32_t bytes);
int plat_audio_base_unprepare(plat_audio_stream* s, int buffer);
int plat_audio_base_queue(plat_audio_stream* s, int buffer);
int plat_audio_base_get_message(plat_audio_stream* s, plat_audio_msg* msg);
int plat_audio_base_post_quit(plat_audio_stream* s);

extern const plat_driver plat_audio_sdl_driver;
extern const plat_driver plat_audio_null_driver;

// ------------------------------------------------------------ test device
//
// A device driven by the test: a scripted device list, failures on request,
// output buffers taken and input buffers filled only when the test says.

extern const plat_driver plat_audio_test_driver;

enum plat_audio_test_op {
    PLAT_AUDIO_TEST_OPEN = 0,
    PLAT_AUDIO_TEST_PREPARE = 1,
    PLAT_AUDIO_TEST_QUEUE = 2,
    PLAT_AUDIO_TEST_START = 3,
    PLAT_AUDIO_TEST_OPS = 4,
};

// Back to no devices, no failures, nothing open.
void plat_audio_test_reset();
// The device list of a direction; count -1 makes listing fail.
void plat_audio_test_set_devices(int input, std::vector<plat_audio_caps> devices, int count_override = 0);
// Makes the n-th call (0 = the next) of an operation of a direction fail
// with `code`; later calls succeed.  -1 for n fails every call.
void plat_audio_test_fail(int input, plat_audio_test_op op, int code, int n = 0);
// The device index opened in a direction, -1 when closed.
int plat_audio_test_opened(int input);
// The format of the open stream of a direction.
plat_audio_format plat_audio_test_format(int input);
// Output: waits up to timeout_ms for a queued buffer, appends its bytes to
// *played (when given) and hands it back.  0, or -1 on time-out.
int plat_audio_test_play(std::vector<uint8_t>* played, int timeout_ms);
// Input: waits up to timeout_ms for a queued buffer, copies `bytes` of
// recorded data into it (at most its size) and hands it back.  0 or -1.
int plat_audio_test_record(const void* data, uint32_t bytes, int timeout_ms);
// Number of buffers queued and not yet handed back in a direction.
int plat_audio_test_queued(int input);
