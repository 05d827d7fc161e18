#include "platform/audio_pulse_in.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/platform.h"

struct pulse_in {
    pa_simple* stream = nullptr;
    plat_thread* thread = nullptr;
    uint8_t* data = nullptr;
    uint32_t bytes = 0;
    pulse_in_sink sink = nullptr;
    void* user = nullptr;
    std::atomic<bool> quit{false}, failed{false};
};

const char* pulse_app_name() { return program_invocation_short_name; }

namespace {

struct device_lookup {
    const char* description;
    std::string name;
};

void source_listed(pa_context*, const pa_source_info* info, int last, void* user) {
    auto* l = static_cast<device_lookup*>(user);
    if (last || !info || !l->name.empty()) return;
    if (info->monitor_of_sink == PA_INVALID_INDEX && info->description && info->name &&
        std::strcmp(info->description, l->description) == 0)
        l->name = info->name;
}

void sink_listed(pa_context*, const pa_sink_info* info, int last, void* user) {
    auto* l = static_cast<device_lookup*>(user);
    if (last || !info || !l->name.empty()) return;
    if (info->description && info->name && std::strcmp(info->description, l->description) == 0) l->name = info->name;
}

}  // namespace

std::string pulse_device_named(const char* description, bool input) {
    device_lookup lookup{description, {}};
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return {};
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), pulse_app_name());
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0) {
        pa_context_state_t state;
        while ((state = pa_context_get_state(context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state))
            if (pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
        if (state == PA_CONTEXT_READY) {
            pa_operation* op = input ? pa_context_get_source_info_list(context, source_listed, &lookup)
                                     : pa_context_get_sink_info_list(context, sink_listed, &lookup);
            if (op) {
                while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
                    if (pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
                pa_operation_unref(op);
            }
        }
        pa_context_disconnect(context);
    }
    if (context) pa_context_unref(context);
    pa_mainloop_free(loop);
    return lookup.name;
}

bool pulse_device_for(const char* description, bool input, std::string* name, char* err, size_t err_size) {
    name->clear();
    if (!description) return true;
    *name = pulse_device_named(description, input);
    if (name->empty())
        std::snprintf(err, err_size, "no PulseAudio %s is called \"%s\"", input ? "source" : "sink", description);
    return !name->empty();
}

namespace {

// The reader: a period at a time, whatever the server has ready taken at
// once, until told to end or the connection fails.
void read_periods(void* arg) {
    auto* p = static_cast<pulse_in*>(arg);
    while (!p->quit.load(std::memory_order_acquire)) {
        int error = 0;
        if (pa_simple_read(p->stream, p->data, p->bytes, &error) < 0) {
            p->failed.store(true, std::memory_order_release);
            return;
        }
        p->sink(p->user, p->data, p->bytes);
    }
}

}  // namespace

pulse_in* pulse_in_open(const char* description, const plat_audio_format* format, int period_frames,
                        pulse_in_sink sink, void* user, char* err, size_t err_size) {
    std::string source;
    if (!pulse_device_for(description, true, &source, err, err_size)) return nullptr;
    auto* p = new (std::nothrow) pulse_in;
    if (!p) return nullptr;
    p->sink = sink;
    p->user = user;
    p->bytes = uint32_t(period_frames) * uint32_t(format->channels) * 2u;
    p->data = new (std::nothrow) uint8_t[p->bytes];
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16NE;
    spec.rate = uint32_t(format->rate);
    spec.channels = uint8_t(format->channels);
    // The server hands over a period at a time and keeps what waits.
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
    attr.fragsize = p->bytes;
    int error = 0;
    if (p->data)
        p->stream = pa_simple_new(nullptr, pulse_app_name(), PA_STREAM_RECORD,
                                  source.empty() ? nullptr : source.c_str(), "Input", &spec, nullptr, &attr, &error);
    if (p->stream) p->thread = plat_thread_start(read_periods, p, 0, PLAT_PRIORITY_TIME_CRITICAL);
    if (!p->thread) {
        std::snprintf(err, err_size, "PulseAudio recording: %s",
                      !p->data ? "out of memory" : error ? pa_strerror(error) : "no thread");
        if (p->stream) pa_simple_free(p->stream);
        delete[] p->data;
        delete p;
        return nullptr;
    }
    return p;
}

bool pulse_in_failed(const pulse_in* p) { return p && p->failed.load(std::memory_order_acquire); }

void pulse_in_close(pulse_in* p) {
    if (!p) return;
    p->quit.store(true, std::memory_order_release);
    // The reader finishes the period it waits for (a few milliseconds), or
    // returns with an error once the connection is gone.
    plat_thread_join(p->thread, -1);
    pa_simple_free(p->stream);
    delete[] p->data;
    delete p;
}
