// The "sdl" audio driver: SDL2 audio devices (PipeWire, PulseAudio, ALSA or
// JACK, whatever SDL finds).
//
// Device 0 of each direction is the system's default device (SDL picks it
// and follows the user's routing); devices 1.. are those SDL lists.  SDL
// converts the stream when the hardware format differs, so every device
// counts as taking 44.1 kHz stereo 16-bit.  SDL's own audio thread plays
// and fills the queued buffers; buffers need not match SDL's period size.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/audio.h"

namespace {

thread_local char sdl_error[256];

void remember_error() { std::snprintf(sdl_error, sizeof sdl_error, "%s", SDL_GetError()); }

// Starts SDL's audio subsystem once per process; false when it cannot run.
bool sdl_audio_ready() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        if (!ok) remember_error();
    });
    return ok;
}

struct sdl_stream : plat_audio_stream {
    SDL_AudioDeviceID dev = 0;
    uint32_t pos = 0;  // bytes done of the front buffer (SDL's thread only)
};

// SDL's audio thread: copies between SDL's period and the queued buffers.
void sdl_callback(void* user, Uint8* stream, int len) {
    auto* s = static_cast<sdl_stream*>(user);
    uint32_t left = uint32_t(len);
    while (left > 0) {
        int b = s->front();
        if (b < 0) {
            if (!s->input) std::memset(stream, 0, left);  // underrun: silence
            return;
        }
        auto& buf = s->buffers[b];
        uint32_t n = std::min(left, buf.bytes - s->pos);
        if (s->input)
            std::memcpy(buf.data + s->pos, stream, n);
        else
            std::memcpy(stream, buf.data + s->pos, n);
        stream += n;
        left -= n;
        s->pos += n;
        if (s->pos >= buf.bytes) {
            s->pos = 0;
            s->finish_front(buf.bytes);
        }
    }
}

int sdl_count(int input) {
    if (!sdl_audio_ready()) return 0;
    int n = SDL_GetNumAudioDevices(input ? 1 : 0);
    return 1 + (n > 0 ? n : 0);
}

int sdl_caps(int input, int index, plat_audio_caps* out) {
    if (!out || !sdl_audio_ready()) return PLAT_AUDIO_NODRIVER;
    if (index == 0) {
        // The default device is the sound system's (SDL's back end).
        const char* backend = SDL_GetCurrentAudioDriver();
        std::snprintf(out->name, sizeof out->name, "%s (%s)", input ? "Default input" : "Default output",
                      backend ? backend : "no back end");
    } else {
        const char* name = SDL_GetAudioDeviceName(index - 1, input ? 1 : 0);
        if (!name) {
            remember_error();
            return PLAT_AUDIO_BADDEVICEID;
        }
        std::snprintf(out->name, sizeof out->name, "%s", name);
    }
    out->formats = PLAT_AUDIO_FORMAT_44S16;
    return 0;
}

int sdl_open(int input, int index, const plat_audio_format* format, plat_audio_stream** out) {
    if (!sdl_audio_ready()) return PLAT_AUDIO_NODRIVER;
    if (!format || !out || format->channels < 1 || format->channels > 2) return PLAT_AUDIO_BADFORMAT;
    const char* name = nullptr;
    if (index > 0) {
        name = SDL_GetAudioDeviceName(index - 1, input ? 1 : 0);
        if (!name) {
            remember_error();
            return PLAT_AUDIO_BADDEVICEID;
        }
    }
    auto* s = new (std::nothrow) sdl_stream;
    if (!s) return PLAT_AUDIO_NOMEM;
    s->input = input;
    s->format = *format;
    SDL_AudioSpec want{}, have{};
    want.freq = format->rate;
    want.format = AUDIO_S16SYS;
    want.channels = Uint8(format->channels);
    want.samples = Uint16(std::clamp(format->frames, 256, 32768));
    want.callback = sdl_callback;
    want.userdata = s;
    s->dev = SDL_OpenAudioDevice(name, input ? 1 : 0, &want, &have, 0);
    if (s->dev == 0) {
        remember_error();
        delete s;
        return PLAT_AUDIO_ERROR;
    }
    *out = s;
    return 0;
}

int sdl_start(plat_audio_stream* base) {
    auto* s = static_cast<sdl_stream*>(base);
    if (!s) return PLAT_AUDIO_INVALHANDLE;
    SDL_PauseAudioDevice(s->dev, 0);
    return 0;
}

int sdl_reset(plat_audio_stream* base) {
    auto* s = static_cast<sdl_stream*>(base);
    if (!s) return PLAT_AUDIO_INVALHANDLE;
    SDL_PauseAudioDevice(s->dev, 1);
    SDL_LockAudioDevice(s->dev);  // waits for a callback in progress
    s->drop_queued();
    s->pos = 0;
    SDL_UnlockAudioDevice(s->dev);
    return 0;
}

int sdl_close(plat_audio_stream* base) {
    auto* s = static_cast<sdl_stream*>(base);
    if (!s) return PLAT_AUDIO_INVALHANDLE;
    SDL_CloseAudioDevice(s->dev);  // joins SDL's audio thread
    delete s;
    return 0;
}

const char* sdl_last_error() { return sdl_error; }

const plat_audio_ops sdl_ops = {
    sdl_count,   sdl_caps, sdl_open, plat_audio_base_prepare, plat_audio_base_unprepare, plat_audio_base_queue,
    sdl_start,   plat_audio_base_get_message, plat_audio_base_post_quit, sdl_reset, sdl_close, sdl_last_error,
};

}  // namespace

const plat_driver plat_audio_sdl_driver = {"sdl", "SDL2 audio (PipeWire, PulseAudio, ALSA or JACK)", &sdl_ops};
