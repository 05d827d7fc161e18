// Playing to a PulseAudio server (or PipeWire's PulseAudio service) on a
// thread of our own, for the "sdl" driver's output when SDL plays through
// PulseAudio.
//
// SDL does not pass on the server's underruns: a stream the server ran dry
// went unnoticed unless SDL's own thread came late.  This writer is told
// of every underrun (the stream's underflow notification) and counts it in
// the stream's `underruns`; and the latency the server holds can grow on
// the running stream, without closing it.
//
// The writer is the device side of a plat_audio_stream: it hands the
// stream's queued buffers to the server as the server asks for sound, and
// each buffer back to the owner once it is written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/audio.h"

struct pulse_out;

// Opens a playback of `stream`'s format to the sink SDL lists as
// `description` (null: the server's default), asking the server to hold
// `server_frames` frames.  The writer takes no buffer before
// pulse_out_start.  Null on failure, with the reason in err.
pulse_out* pulse_out_open(const char* description, plat_audio_stream* stream, int server_frames, char* err,
                          size_t err_size);
// The frames the server holds of the output now (its latency, as it
// reports it).
int pulse_out_server_frames(const pulse_out* p);
// Starts taking the queued buffers; stop takes none from its return on
// (and waits for a write in progress).
void pulse_out_start(pulse_out* p);
void pulse_out_stop(pulse_out* p);
// A buffer was queued: the writer looks at once (any thread; never blocks).
void pulse_out_wake(pulse_out* p);
// Asks the server to hold `frames` frames from now on, on the running
// stream (any thread; the writer makes the request).
void pulse_out_set_server_frames(pulse_out* p, int frames);
// At the next underrun the server holds `frames` frames, of which the
// owner's blocks give `from_output` more and silence written at once the
// rest (see plat_audio_ops::grow_at_underrun).  Any thread.
void pulse_out_grow_at_underrun(pulse_out* p, int frames, int from_output);
// PLAT_AUDIO_RUNNING, or _LOST once the connection failed, or _STALLED
// when the server stopped asking for sound.
int pulse_out_state(const pulse_out* p);
// Ends the writer (waits for it) and closes the playback.
void pulse_out_close(pulse_out* p);
