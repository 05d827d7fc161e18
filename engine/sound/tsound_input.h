// The input queue: recorded frames wait in the input ring between the
// input thread, which adds them as the device delivers, and the output
// thread, which takes one block's worth for every block it renders.
//
// Capture and playback keep their own time: the device hands over its
// recordings in bursts, the output asks for blocks in bursts of its own,
// and the two clocks may run a little apart.  The queue absorbs both:
//  - Priming.  When the input starts (or after it ran dry) the blocks get
//    silence while the queue watches how the fill moves against the blocks
//    taken out of it: the largest swing seen is the jitter of the two
//    streams.  The latency it keeps (the target) is a block, that jitter
//    and a margin; reading starts once the ring holds it, so that later
//    jitter of the same size never empties the ring.
//  - Running.  Each block takes the next frames as they are, bit for bit.
//    The fill's average over seconds is compared with what it was once
//    settled: only a real drift between the clocks moves it far, and then
//    the input is resampled by a tiny ratio (at most 100 ppm, what real
//    crystals differ by; cubic interpolation) until the average is back,
//    then returns to the exact copy on a whole frame.  A drift keeps moving
//    the average away: it is taken for one only once the average went on
//    moving after it first left its place.  A fill that moved by a step and
//    stays there (the input thread delivering later, or the output taking
//    earlier, from some moment on, as the threads of a busy program wake
//    later) is no drift.  Nothing is thrown
//    away and nothing inserted.  A drift moves the fill a delivery at a
//    time, in the bursts it had; when the bursts themselves changed (the
//    sound server delivers or asks in larger or smaller pieces: the fill's
//    swing, its range over some seconds, changed with them) the average
//    moved for that, not for a drift, and its new place is taken for the
//    reference.  Time the output lost to an underrun
//    (the input went on meanwhile) or latency the output gained (it took
//    more at once) moves the fill too, but is no drift: the output tells
//    the queue, which takes the fill as it is then for the new reference
//    once it has settled.
//  - What the queue can spare.  The fill's least over the last second or
//    two is watched against its least once it ran (the latency it needs):
//    time the output lost to underruns left that many frames more, which
//    the output may take when the sound server is asked to hold more, with
//    no gap in the input.
//  - A ring that runs short (the input paused, or a jitter far beyond the
//    one measured) gives what it has and silence after it; once the input
//    comes again the queue primes to a target raised by the shortfall and
//    the length of the pause, up to a quarter of the ring.  A ring filled
//    far beyond the target (the output stalled) is brought back to the
//    target at once.  Both are counted for the log.
//
// Threads: the state is the output thread's; what the log reports is in
// atomics, read on the user-interface thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/runtime/tring_buf.h"

// The most a resampled block's ratio differs from 1 (100 ppm).
constexpr double DEVICE_INPUT_MAX_CORRECTION = 0.0001;

// What the queue can spare while it passes nothing on yet, and in its
// first seconds of running.
constexpr int32_t DEVICE_INPUT_NOT_RUNNING = -1;
constexpr int32_t DEVICE_INPUT_NOT_MEASURED = -2;

// The fill's least and most over a span of takes, and the frames taken in
// it so far (0: the next take starts the span afresh).
struct device_fill_span {
    uint32_t low = 0, high = 0;
    uint64_t frames = 0;
};

enum device_input_state : uint8_t {
    DEVICE_INPUT_WAITING = 0,  // nothing came since the input opened or ran short
    DEVICE_INPUT_PRIMING = 1,
    DEVICE_INPUT_RUNNING = 2,
};

struct device_input_queue {
    // The output thread's.
    uint8_t state = DEVICE_INPUT_WAITING;
    bool after_dry = false;   // waiting or priming again after the ring ran short
    uint32_t block = 0;       // frames of the last block taken
    uint32_t rate = 0;
    uint32_t ring_frames = 0;
    // Priming: blocks seen, and the least and most of the fill less the
    // frames those blocks would have taken.
    uint32_t primed_blocks = 0;
    int64_t swing_low = 0, swing_high = 0;
    uint32_t raised = 0;  // the least target after running short
    uint32_t waited = 0;  // frames of blocks that found the ring empty since
    uint32_t target = 0;
    // Running: frames taken, the fill's mean over the settling time (then
    // the reference) and its moving average after it.
    uint64_t ran_frames = 0;
    double fill_sum = 0;
    uint32_t fill_count = 0;
    double reference = 0, average = 0;
    bool settled = false, correcting = false;
    // The average left the band at a look (its error where it went), and
    // stayed there for a look since: a drift once it moves on away, a step
    // while it stays.
    bool suspect = false, suspect_stayed = false;
    double suspect_err = 0;
    // The fill since the last look at its swing (every few seconds), and
    // the swing (most less least) when the reference was taken.
    device_fill_span swing_look;
    uint32_t ref_swing = 0;
    // Frames of blocks whose fill is not looked at yet: the output just
    // lost time or gained latency, and the fill is still moving.
    uint32_t hold = 0;
    // Frames the sound system holds of the output beyond its blocks (set by
    // the output thread before each take).
    uint32_t out_frames = 0;
    // The fill in this look at what the queue can spare, its least in the
    // one before, and the least of the first two after it ran (-1 until
    // then).
    device_fill_span spare_look;
    uint32_t low_before = UINT32_MAX;
    int64_t base_low = -1;
    // The resampling: the source frames per output frame, the next output
    // frame's position after the last frame taken (0 <= phase < 1), and
    // that last frame's samples (for the interpolation).
    double ratio = 1.0, phase = 0.0;
    float last[2] = {};

    // For the log (user-interface thread).
    std::atomic<uint32_t> latency{0};       // the target in use, frames
    std::atomic<uint32_t> jitter{0};        // the swing measured, frames
    std::atomic<uint32_t> primes{0};        // times reading started
    std::atomic<uint32_t> ran_short{0};     // times the ring ran short
    std::atomic<uint32_t> silence{0};       // frames of silence put in after running short
    std::atomic<uint32_t> paused{0};        // frames the input paused for, the last time
    std::atomic<uint32_t> skipped{0};       // frames skipped after the output stalled
    std::atomic<uint32_t> corrections{0};   // times a drift correction began
    std::atomic<int32_t> drift_ppm{0};      // the ratio of the last one, parts per million
    // Frames the queue can spare (the output may take them at once without
    // a gap); DEVICE_INPUT_NOT_RUNNING when it passes nothing on yet, and
    // DEVICE_INPUT_NOT_MEASURED in its first seconds of running.
    std::atomic<int32_t> spare{DEVICE_INPUT_NOT_RUNNING};
};

// Back to waiting for the first frames (the input opened).  rate: frames a
// second; ring_frames: the ring's size.  The counters for the log stay.
void device_input_reset(device_input_queue* q, uint32_t rate, uint32_t ring_frames);

// The output lost time to an underrun or gained latency (`grew`; output
// thread, before the next take): the drift is watched anew from the fill
// it leaves, and after a grow what the queue can spare too.
void device_input_output_lost(device_input_queue* q, bool grew);

// The block's input: `frames` frames of `type` (TOLVAN_SOUND_INT16 or
// _FLOAT) with `channels` channels (1 or 2) into dst, from the ring.
// Output thread; never waits, allocates or logs.
void device_input_take(device_input_queue* q, tring_buf* ring, void* dst, uint32_t frames, int type, int channels);
