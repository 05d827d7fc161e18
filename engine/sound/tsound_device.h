// The wave device back end of the sound object: opens the output and the
// input of a platform audio driver at 44100 Hz, 16-bit, keeps two buffers
// queued in each direction, refills every finished output buffer through
// the mixer on a time-critical output thread, and moves recorded buffers
// into the input ring on an input thread; the output thread takes each
// block's input from the ring through the input queue (tsound_input.h).
// Both threads mark themselves as sound threads (engine/runtime/
// trealtime.h): they never log, allocate or touch a file; what goes wrong
// there is counted and logged later.
//
// The buffer size is the `buffer` setting, or, without one ("Auto"), the
// driver's suggestion (512 frames for SDL).  When the device underruns
// three times within half a minute, an automatic buffer grows: where the
// driver can (PulseAudio), the sound server holds twice as much of the
// running stream, the blocks and the input untouched; elsewhere the
// buffer doubles and the device opens again.  A driver's open and close
// are given DEVICE_SOUND_CALL_WAIT_MS (a lost driver's tries less, see
// below): a sound server that does not answer holds up neither the user
// interface nor the program's end.  An output open that does not answer in
// time goes on alone while the next driver plays; once it ends, a device
// it opened takes over (device_sound_watch).
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/runtime/tring_buf.h"
#include "engine/sound/tsound_input.h"
#include "platform/audio.h"
#include "platform/platform.h"

struct tolvan_sound;

// Error codes of device_sound_open.
enum device_sound_error {
    DEVICE_SOUND_NO_DEVICES = 1,
    DEVICE_SOUND_NO_COMPATIBLE = 2,
    DEVICE_SOUND_OPEN_FAILED = 3,
    DEVICE_SOUND_IN_PREPARE_FAILED = 4,
    DEVICE_SOUND_IN_QUEUE_FAILED = 5,
    DEVICE_SOUND_OUT_PREPARE_FAILED = 6,
};

// The range `buffer` is clamped to (frames).
constexpr int DEVICE_SOUND_MIN_BUFFER = 256;
constexpr int DEVICE_SOUND_MAX_BUFFER = 65536;
constexpr int DEVICE_SOUND_DEFAULT_BUFFER = 4096;

// `buffer` as the device uses it: 0 (no setting) and values below 0 give
// 0, the automatic size; others are clamped to the range above.
constexpr int device_sound_buffer_used(int configured) {
    if (configured < 1) return 0;
    if (configured < DEVICE_SOUND_MIN_BUFFER) return DEVICE_SOUND_MIN_BUFFER;
    if (configured > DEVICE_SOUND_MAX_BUFFER) return DEVICE_SOUND_MAX_BUFFER;
    return configured;
}

// The sizes Preferences -> Audio offers (frames): each one the device
// uses as it is.
constexpr int DEVICE_SOUND_BUFFER_CHOICES[] = {256, 512, 768, 1024, 1280, 1536, 1792, 2048, 2560, 3072, 4096};
static_assert([] {
    for (int frames : DEVICE_SOUND_BUFFER_CHOICES)
        if (device_sound_buffer_used(frames) != frames) return false;
    return true;
}());
// The input ring holds this many buffers, and at least
// DEVICE_SOUND_MIN_INPUT_RING frames (twelve seconds): room for the latency
// the input queue keeps (a quarter of the ring at the most), its drift, and
// the pauses and bursts of a busy sound server, which may hold the input
// back for seconds.
constexpr int DEVICE_SOUND_INPUT_RING_BUFFERS = 64;
constexpr int DEVICE_SOUND_MIN_INPUT_RING = 524288;
// The largest buffer the automatic size grows to (frames).
constexpr int DEVICE_SOUND_MAX_AUTO_BUFFER = 8192;
// What a sound server is asked to hold of the output at the automatic
// size from the open (frames; 46 ms at 44.1 kHz): the room a desktop busy
// with other work needs now and then.  A set size asks for its block.
constexpr int DEVICE_SOUND_AUTO_HOLD = 2048;
// How long the caller waits for a driver's open or close (ms); once one
// to a driver was left running, later ones to it wait
// DEVICE_SOUND_CALL_WAIT_SHORT_MS and its opens are not tried.  A lost
// driver's try at a wake waits the short time too, its tries while the
// stand-in plays not at all (their answer is taken when it comes), and so
// does a device list.
constexpr int DEVICE_SOUND_CALL_WAIT_MS = 2000;
constexpr int DEVICE_SOUND_CALL_WAIT_SHORT_MS = 250;

// One direction of the open device.
struct mmsound_direction {
    plat_audio_stream* stream = nullptr;  // null while closed
    plat_thread* thread = nullptr;
    std::atomic<uint8_t> ended{0};
    uint8_t* data[PLAT_AUDIO_BUFFERS] = {};  // malloc'd buffers, one per header
    uint32_t bytes = 0;                      // size of each buffer
};

struct mmsound_device {
    const plat_audio_ops* ops = nullptr;  // the driver the device was opened with
    const char* driver_name = "";         // and its name
    mmsound_direction out, in;
};

// The automatic buffer's watch of the output's underruns (interface
// thread): the stream's count already looked at, the underruns counted
// since the output opened or last grew, and when that was.  Every underrun
// after the first AUTO_GRACE ms from `since_ms` makes the buffer grow; those
// before are left out: a device that starts (or a server that fills a
// larger buffer) runs dry at times.
struct device_underrun_watch {
    uint32_t seen = 0;
    uint32_t counted = 0;
    uint32_t since_ms = 0;
};
constexpr uint32_t DEVICE_SOUND_AUTO_GRACE_MS = 2000;
// After this long without an underrun an automatic buffer that grew comes
// down a step (half, to no less than it held at the open).
constexpr uint32_t DEVICE_SOUND_AUTO_SHRINK_MS = 300000;

// Starts the watch afresh at `now` (ms) with the stream's count `total`.
void device_underruns_restart(device_underrun_watch* w, uint32_t total, uint32_t now);
// Takes the stream's count `total` at `now` (ms); true when an underrun
// came after the grace: the buffer grows.
bool device_underruns_due(device_underrun_watch* w, uint32_t total, uint32_t now);
// Whether an underrun at `now` makes the buffer grow.
bool device_underruns_grow(const device_underrun_watch* w, uint32_t now);
// What the server holds after a grow from `held` frames: twice as much,
// up to DEVICE_SOUND_MAX_AUTO_BUFFER.
int device_auto_grow_to(int held);

struct device_sound_record {
    int buffer_frames = 0;
    // The device watch (interface thread): the size is the program's own
    // choice; when the output opened (ttime_ms); its underruns.
    uint8_t auto_buffer = 0;
    uint32_t opened_ms = 0;
    device_underrun_watch underruns;
    // The output's latency after the server was asked to hold more
    // (interface thread to output thread; 0: unchanged), and the output's
    // underruns and grows the input queue has been told of (output thread).
    std::atomic<int> out_latency_next{0};
    uint32_t out_losses_seen = 0;
    // The grows at underruns seen, and the grow asked of the driver for the
    // next one (what the server is to hold, what the blocks give of it;
    // interface thread).
    bool grows_on_stream = false;  // the driver grows the output at underruns
    int opened_held = 0;           // what the server held at the open
    uint32_t quiet_since = 0;      // the last underrun, grow or open (ttime_ms)
    uint32_t grows_seen = 0;
    int grow_asked = 0, take_asked = 0;
    // The sound threads' real-time priority: 1 granted, 2 refused (set by
    // each thread as it starts, told once a process by the log).
    std::atomic<uint8_t> out_priority{0}, in_priority{0};
    int frame_bytes = 0;
    void* render_buf = nullptr;  // float output renders here first
    mmsound_device* mm = nullptr;
    // Input ring: written by the input thread, read by the output thread
    // through the input queue.
    int ring_frames = 0;  // a power of two
    tring_buf* ring = nullptr;
    std::atomic<uint32_t> ring_dropped{0};  // recorded frames that found the ring full
    // The queue between the ring and the blocks (output thread), begun
    // afresh after each open of the input (counted by the interface thread).
    device_input_queue in_queue;
    std::atomic<uint32_t> input_opens{0};
    uint32_t input_opens_seen = 0;
    // Whether the device has sent anything since the input opened (output
    // thread).
    std::atomic<uint8_t> input_started{0};
    // What the log has said of the queue and the driver (interface thread).
    uint32_t primes_reported = 0, corrections_reported = 0, lost_reported = 0;
    // Failures on the sound threads, which never log: counted here with the
    // last error code and logged by the next device call on another thread.
    std::atomic<uint32_t> out_queue_errors{0}, in_queue_errors{0};
    std::atomic<int> out_queue_code{0}, in_queue_code{0};
    std::atomic<uint8_t> denormal_failed{0};
    // The block's input as the mixer sees it.  Made on the first input open
    // (user-interface thread) while the output thread may look at it.
    std::atomic<void*> in_buffer{nullptr};
    uint8_t input_zeroed = 0;
    std::atomic<uint8_t> input_active{0};
    // The output device is closed while nothing sounds (interface thread).
    uint8_t resting = 0;
};

int device_sound_init(tolvan_sound* sound);
int device_sound_open(tolvan_sound* sound, int input);
int device_sound_close(tolvan_sound* sound);
int device_sound_input_open_close(tolvan_sound* sound, int open);
int device_sound_fill_buffer(tolvan_sound* sound, int header);
void device_sound_output_thread(void* sound);
void device_sound_input_thread(void* sound);
int device_sound_input_data(tolvan_sound* sound, int header, uint32_t bytes);
// The devices of a driver (by name or display name): their indices and
// names as tracked lists; the count.  A driver that does not answer in
// DEVICE_SOUND_CALL_WAIT_SHORT_MS, or is still inside a call that did not,
// lists its default device alone.
int device_sound_get_devices(const char* driver, char*** ids, char*** names, uint8_t input);
int create_input_buffers(tolvan_sound* sound, int buffer_frames);
int device_sound_check_rate(tolvan_sound* sound);
int device_sound_init_wrapper(tolvan_sound* sound);
// Logs the failures the sound threads counted since the last report.  Does
// nothing on a sound thread.
void device_sound_report_errors(tolvan_sound* sound);

// The float to int16 step of the output: x 32768, NaN as 0, clamped to the
// int16 range, truncated toward zero.
int16_t device_sound_float_to_int16(float sample);
// device_sound_buffer_used, with a warning when that is not `configured`.
int device_sound_buffer_frames(int configured);
// The device watch of tolvan_sound_device_watch (under the global sound
// mutex).  An output open that did not answer in time and has ended since
// is followed up first: the device it opened for the driver still lost
// takes over from the stand-in, or its failure is told.  It also lets the
// output rest: once the mixer has counted rest_ms of resting blocks, with
// no input open, the output device is closed quietly, its thread ended.
// While a driver is lost (see tolvan_sound's lost_driver) the stand-in
// rests the same way, and the lost driver is tried again only while the
// output does not rest (and at the wake); the stand-in plays on until a
// try has opened the driver's device.
void device_sound_watch(tolvan_sound* sound);
// Opens a resting output again (under the global sound mutex): its first
// buffers are rendered on the calling thread before the device starts.  A
// device that does not open is taken as lost; while a driver is lost, it
// is tried first and the stand-in opens only when it does not (or while a
// try of it still runs).  0, or 1
// when no device opened.
int device_sound_wake(tolvan_sound* sound);
// Driver calls left running after their time ran out and not yet ended.
int device_sound_calls_left();
// Lets go of the output's late open (the sound object goes): one still
// waiting in the driver closes what it opens when it ends.
void device_sound_forget_late_open(tolvan_sound* sound);
