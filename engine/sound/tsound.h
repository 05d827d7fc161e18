// The sound object: the audio device, sixteen stream slots, the stream
// mixer, audio-input users, and the capture of the mixed output into a WAV
// file.
//
// Producers register a render callback in a slot; the device's output
// thread runs the mixer once per block, which calls every playing slot with
// the sound object and the slot index.  The first slot that writes renders
// straight into the device buffer; later slots go through `mix_buf` and are
// added with saturation (int16) or plain addition (float).
//
// Threads: the mixer and the callbacks run on the sound output thread with
// `mixer_mutex` held (it is recursive, so callbacks may call the slot
// operations).  The sound thread only tries the mutex: a block that finds it
// held elsewhere is silence, counted in `busy_blocks`, so the interface must
// hold it only for short edits.  The user-interface thread opens, plays, stops and closes
// slots (under the same mutex unless flag 2) and applies input requests.
// Values read or written across threads without that mutex are atomics.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/runtime/tring_buf.h"
#include "engine/runtime/tthread.h"
#include "engine/runtime/twav.h"

struct tolvan_sound;

struct device_sound_record;
struct device_sound_call;

// Sample types of the device, the mixer and the slots.
enum tolvan_sound_type {
    TOLVAN_SOUND_UNSET = 0,
    TOLVAN_SOUND_INT16 = 1,
    TOLVAN_SOUND_FLOAT = 2,  // float32, full scale 1.0
};

// Flags of tolvan_sound_init.
enum tolvan_sound_flag {
    TOLVAN_SOUND_NO_DEVICE = 1,   // the mixer is driven through render_external
    TOLVAN_SOUND_NO_LOCK = 2,     // slot operations take no mixer lock (the host serialises)
    TOLVAN_SOUND_NOT_STARTED = 4, // device opened by init without setting device_started
};

constexpr int TOLVAN_SOUND_SLOTS = 16;
constexpr int TOLVAN_SOUND_RATE = 44100;
constexpr int TOLVAN_SOUND_MIX_FRAMES = 8192;

// Slot callback: returns 0 (nothing written), 1 (sound written),
// TOLVAN_SOUND_RESTING (silence written, and nothing of the slot's sounds,
// plays or waits to be played: its next blocks stay silent until something
// is given to it) or any other value (silence written).
constexpr int TOLVAN_SOUND_RESTING = 3;
using tolvan_sound_callback = int (*)(tolvan_sound* sound, int slot);

struct tolvan_sound_slot {
    tolvan_sound_callback callback = nullptr;
    void* user_data = nullptr;
    const void* in = nullptr;  // input frames of the current call, or null
    void* out = nullptr;       // where the current call writes
    int frames = 0;
    int offset = 0;            // frame offset of the call in the output block
    uint32_t time = 0;         // ticks at which its first frame is heard
    std::atomic<uint8_t> stopped{1};
    std::atomic<uint8_t> start_pending{0};
};

// What a sound object reports to the user interface that registered it
// (the window manager keeps one): the first object registered, its rate,
// and the count of consecutive silent frames its mixer keeps.
struct tolvan_sound_host {
    tolvan_sound* sound = nullptr;
    int sound_rate = 0;
    std::atomic<uint32_t> silent_frames{0};
};

struct tolvan_sound {
    tolvan_sound_host* host = nullptr;  // the interface that registered this object
    std::atomic<uint8_t> initialized{0};
    uint8_t device_started = 0;
    int flags = 0;
    int rate = 0;
    int driver = 0;  // index into plat_audio_drivers(); the table size when none opened
    device_sound_record* device = nullptr;
    tolvan_sound_slot slots[TOLVAN_SOUND_SLOTS];
    std::atomic<int> active_slots{0};
    void* mix_buf = nullptr;
    int mix_buf_frames = 0;
    std::atomic<int> sync_start{0};  // start frame of waiting slots + 1; 0 none

    int in_type = 0, in_channels = 0;
    const void* in_buf = nullptr;
    std::atomic<int> in_users{0};
    std::atomic<int> in_requests{0};
    int in_requests_applied = 0;

    int out_type = 0, out_channels = 0;
    int out_latency = 0, in_latency = 0;
    void* out_buf = nullptr;
    int out_frames = 0;
    uint32_t out_time = 0;

    // Capture: the mixer writes the ring, the capture thread reads it.
    int capture_fd = 0;
    int capture_flags = 0;  // TOLVAN_CAPTURE_*
    uint64_t capture_bytes = 0;  // data bytes in the file (writer thread, then the stop)
    std::atomic<uint64_t> capture_limit{0};  // the most data bytes the file can declare, whole frames
    std::atomic<uint8_t> capture_full{0};  // the limit was reached: the mixer copies no more
    twav_layout capture_layout{};
    bool capture_write_failed = false;  // a write fell short (writer thread, then the stop)
    tring_buf* capture_ring = nullptr;
    std::atomic<uint32_t> capture_dropped{0};  // bytes of blocks that found the ring full
    tthread capture_thread{};
    std::atomic<int> capture_stop{0};

    tmutex mixer_mutex{};
    // Blocks the mixer gave out as silence because another thread held
    // mixer_mutex (the sound thread only tries it); logged by the frame hook.
    std::atomic<uint32_t> busy_blocks{0};
    uint32_t busy_reported = 0;  // interface thread
    uint32_t pointer_bits = 0;  // owned by the application

    // The device watch of the frame hook (interface thread; see
    // tolvan_sound_device_watch).  A device that went away or stopped
    // answering is replaced by the next driver that opens (the sound goes
    // on, silently with "null"), and its own driver is tried again every
    // retry_ms.  device_news counts the losses and returns, for the status
    // line; lost_driver_name names the driver while it is lost.
    // A driver that did not open when the device was first opened (the
    // next one took over) is taken as lost from the start: lost_at_start
    // is set (until a loss later on) and lost_why tells why it failed.
    int lost_driver = -1;  // the driver lost, or -1
    const char* lost_driver_name = nullptr;
    uint8_t lost_at_start = 0;
    char lost_why[200] = {};
    uint32_t retry_ms = 3000;
    uint32_t retry_at = 0;  // ttime_ms of the next try
    uint32_t device_news = 0;
    // An output open that did not answer in its time, or a try of the lost
    // driver, going on alone (the device watch takes what it opens once it
    // ends), or null.
    device_sound_call* late_open = nullptr;
    // The smallest buffer (frames) the automatic size may take: raised
    // when the device underruns at the size before.  0 until then.
    int auto_floor = 0;
    // The latency (frames) the sound server is asked to hold of an
    // automatic buffer, where the driver can change it on the running
    // stream: raised when the server runs dry, kept for the next open.  0
    // until then.
    int auto_latency = 0;

    // Rest: frames of the blocks in a row in which every playing slot
    // rested and no input was in use (output thread; the interface thread
    // starts the count again at every key or click).  Once they make
    // rest_ms, the device watch closes the output device (the sound server
    // and the sound threads sleep too) until tolvan_sound_wake; 0 keeps it
    // open.
    std::atomic<uint32_t> rest_frames{0};
    uint32_t rest_ms = 3000;

    // Keys to sound: the blocks the mixer began (output thread); at every
    // tolvan_sound_wake (a key or click handled) the count then and the
    // wake's number; the first block with sound after a wake stores how
    // many blocks after the wake it began (1: the first one begun after
    // it) and the wake's number, once per wake.  With the `soundtrace`
    // setting the frame hook logs each of them.
    std::atomic<uint32_t> blocks_begun{0};
    std::atomic<uint32_t> wake_block{0}, wakes{0};
    uint32_t wakes_resolved = 0;  // output thread
    std::atomic<uint32_t> sound_after_wake{0}, sounded_wake{0};
    uint32_t sounded_reported = 0;  // interface thread
    bool trace_keys = false;
};

// Bytes per sample of a type: {0, 2, 4}; 0 outside the range.
int tolvan_sound_sample_bytes(int type);

int tolvan_sound_global_init();
int tolvan_sound_global_deinit();

int tolvan_sound_init(tolvan_sound* sound, tolvan_sound_host* host, int type, int rate, int channels, int flags);
int tolvan_sound_deinit(tolvan_sound* sound);
int tolvan_sound_device_stop(tolvan_sound* sound);
int tolvan_sound_device_restart(tolvan_sound* sound);

int tolvan_sound_stream_open(tolvan_sound* sound, int slot, tolvan_sound_callback callback, void* user_data);
int tolvan_sound_stream_close(tolvan_sound* sound, int slot);
int tolvan_sound_stream_play(tolvan_sound* sound, int slot);
int tolvan_sound_stream_stop(tolvan_sound* sound, int slot);
int tolvan_sound_stream_lock(tolvan_sound* sound);
int tolvan_sound_stream_unlock(tolvan_sound* sound);
int tolvan_sound_stream_set_pending(tolvan_sound* sound, int slot, uint8_t pending);
int tolvan_sound_stream_sync_start(tolvan_sound* sound, int slot, int frame_delta);
int tolvan_sound_stream_is_stopped(tolvan_sound* sound, int slot);
tolvan_sound_callback tolvan_sound_stream_get_callback(tolvan_sound* sound, int slot);
int tolvan_sound_get_free_slot(tolvan_sound* sound);

int tolvan_sound_input_request(tolvan_sound* sound, uint8_t on);
// The frame hook (interface thread): watches the device
// (tolvan_sound_device_watch), applies the input requests and logs the
// failures the sound threads counted since the last call.
int tolvan_sound_input_update(tolvan_sound* sound);
// Looks at the open device (interface thread): a device that went away or
// stopped answering is closed and replaced; a lost driver is tried again
// when its time comes; an automatic buffer size grows when the device
// underruns.  Called by tolvan_sound_input_update.
void tolvan_sound_device_watch(tolvan_sound* sound);
int tolvan_sound_input_enable(tolvan_sound* sound, uint8_t on);
// Opens the output device again when it rests, rendering its first blocks
// at once (interface thread, after whatever was handed to a slot): a note
// given before the call is in the first block heard.  Also starts the rest
// count again.
void tolvan_sound_wake(tolvan_sound* sound);
// Whether the output device rests (interface thread).
bool tolvan_sound_resting(const tolvan_sound* sound);

// The mixer: 1 when the block holds sound, 0 when silent.
int tolvan_sound_render(tolvan_sound* sound);
// flags bit 0: the caller holds mixer_mutex already.
int tolvan_sound_render_copy(tolvan_sound* sound, int flags);
int tolvan_sound_render_external(tolvan_sound* sound, void* out, int frames, int latency, uint32_t time);
int tolvan_sound_render_external2(tolvan_sound* sound, void* out, int frames, int latency, uint32_t time,
                                  int in_type, int in_channels, const void* in);

// Driver and device queries.  The lists are tracked arrays of tracked
// texts (tmem_array_set_ptr); the caller frees them.
int tolvan_sound_get_drivers(char*** names, char*** infos);
const char* tolvan_sound_get_default_driver();
const char* tolvan_sound_get_driver_id(tolvan_sound* sound);
const char* tolvan_sound_get_driver_name(tolvan_sound* sound);
int tolvan_sound_get_devices(const char* driver, char*** ids, char*** names, uint8_t input);

// Flags of tolvan_sound_capture_start.
enum : int {
    TOLVAN_CAPTURE_INPUT = 0x1,  // capture the input instead of the output
};
// Capture of the mixed output (or, with TOLVAN_CAPTURE_INPUT, of the input)
// into a WAV file.  At the largest size the WAV header can declare the
// capture stops writing (logged once) and the file stays complete.
int tolvan_sound_capture_start(tolvan_sound* sound, const char* file_name, int flags);
// Test hook: lowers the size limit of the running capture to `bytes` of
// data (rounded down to whole frames).
void tolvan_sound_capture_set_limit(tolvan_sound* sound, uint64_t bytes);
int tolvan_sound_capture_stop(tolvan_sound* sound);
int tolvan_sound_capture_thread(void* sound);

// Sound-control operations of the project engine.
enum zintra_sound_ctl_op {
    ZINTRA_SOUND_LOCK = 0,
    ZINTRA_SOUND_UNLOCK = 1,
    ZINTRA_SOUND_STOP = 2,
    ZINTRA_SOUND_PLAY = 3,
    ZINTRA_SOUND_SET_PENDING = 4,
    ZINTRA_SOUND_SYNC_START = 5,
    ZINTRA_SOUND_INPUT_ON = 6,
    ZINTRA_SOUND_INPUT_OFF = 7,
    ZINTRA_SOUND_IS_STOPPED = 8,
};

// One sound-control operation (ZINTRA_SOUND_*) on a slot of a sound
// object; the main window's callback for the project engine calls this
// with its own object and slot, and the engine's synchronised-start frame.
int tolvan_sound_control(int op, tolvan_sound* sound, int slot, int sync_frame);

// Internal to the sound layer: the global sound mutex.
tmutex* tolvan_sound_global_mutex();
