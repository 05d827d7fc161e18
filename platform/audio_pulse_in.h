// Recording from a PulseAudio server (or PipeWire's PulseAudio service) on
// a thread of our own, for the "sdl" driver's input when SDL plays through
// PulseAudio.
//
// SDL 2's PulseAudio capture takes one fragment per wake-up of its main
// loop.  When the server hands over several fragments at once (it does
// with shared memory, through its ring channel) the rest wait for the next
// wake-up, and the recording falls behind the server by up to a second and
// catches up in bursts.  This reader takes everything that is there before
// it waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/audio.h"

struct pulse_in;

// The name the program's streams carry on the server (its own name).
const char* pulse_app_name();

// The server's name of the source (input) or sink SDL lists as
// `description` (monitors are not listed); empty when the server has none
// by that description or cannot be reached.
std::string pulse_device_named(const char* description, bool input);
// The server's name of the device SDL lists as `description` into *name
// (empty for a null description: the server's default); false, with the
// reason in err, when the server has none by that description.
bool pulse_device_for(const char* description, bool input, std::string* name, char* err, size_t err_size);

// Receives each period recorded (the reader's thread).
using pulse_in_sink = void (*)(void* user, const uint8_t* data, uint32_t bytes);

// Opens a recording of 16-bit frames at format's rate and channels, handed
// to sink `period_frames` frames at a time.  description: the source as
// SDL lists it (its description), or null for the server's default.  Null
// on failure, with the reason in err.
pulse_in* pulse_in_open(const char* description, const plat_audio_format* format, int period_frames,
                        pulse_in_sink sink, void* user, char* err, size_t err_size);
// True once the connection failed (the server ended or dropped us).
bool pulse_in_failed(const pulse_in* p);
// Ends the reader (waits for it) and closes the recording.
void pulse_in_close(pulse_in* p);
