// Sound decoder and encoder objects: the per-format function table, the
// read loop and the conversions to 32-bit float.
#include "engine/codecs/sound/sound_codec.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/codecs/sound/aiff.h"
#include "engine/codecs/sound/flac.h"
#include "engine/codecs/sound/mp3.h"
#include "engine/codecs/sound/ogg.h"
#include "engine/codecs/sound/wav.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttext.h"

namespace {

// Dispatches sound decoding and encoding to per-format functions chosen from two tables by format
// type. The init functions settle the descriptor, look up the format's entry, run its init and
// mark the object initialised only on success; the read, write, seek, tell and deinit entry points
// do nothing useful before that. Decoded frames pass through a bounded read step, which also turns
// wide samples into 32-bit float when the flags given at init ask for it. A descriptor opened here
// is also closed or discarded here, while one supplied by the caller stays open.
struct decoder_functions {
    sound_decoder_init_fn init;
    sound_decoder_read_fn read;
    sound_decoder_seek_fn seek;
    sound_decoder_tell_fn tell;
    sound_decoder_deinit_fn deinit;
};

// A null init marks a type without an encoder; the encoder init tests for it before it copies the
// pointers.
struct encoder_functions {
    sound_encoder_init_fn init;
    sound_encoder_write_fn write;
    sound_encoder_deinit_fn deinit;
};

// Indexed by format type; type 0 and the missing encoders have no entry.
constexpr decoder_functions decoder_table[6] = {
    {},
    {wav_decoder_init, wav_decoder_read, wav_decoder_seek, wav_decoder_tell, wav_decoder_deinit},
    {aiff_decoder_init, aiff_decoder_read, aiff_decoder_seek, aiff_decoder_tell, aiff_decoder_deinit},
    {ogg_decoder_init, ogg_decoder_read, ogg_decoder_seek, ogg_decoder_tell, ogg_decoder_deinit},
    {mp3_decoder_init, mp3_decoder_read, mp3_decoder_seek, mp3_decoder_tell, mp3_decoder_deinit},
    {flac_decoder_init, flac_decoder_read, flac_decoder_seek, flac_decoder_tell, flac_decoder_deinit},
};

constexpr encoder_functions encoder_table[6] = {
    {},
    {wav_encoder_init, wav_encoder_write, wav_encoder_deinit},
    {},
    {ogg_encoder_init, ogg_encoder_write, ogg_encoder_deinit},
    {},
    {flac_encoder_init, flac_encoder_write, flac_encoder_deinit},
};

constexpr int bytes_per_sample[6] = {1, 2, 3, 4, 4, 8};

// Largest step of one read: keeps frames x bytes per frame far inside 32
// bits and the conversion buffer modest.
constexpr uint32_t MAX_STEP_BYTES = 1u << 22;

// Clears the caller's pointer as well, so a second release on a later path can't free the same
// block twice.
void free_private(void*& priv) {
    tmem_free(priv);
    priv = nullptr;
}

// Leaves a caller's descriptor open and its value in place. Descriptor 0 stands for "none"
// throughout, so the field is zeroed only when this object owned it.
void close_if_opened(int& fd, uint8_t& opened_here) {
    if (opened_here && fd) tfs_close(fd);
    if (opened_here) fd = 0;
    opened_here = 0;
}

}  // namespace

// The 0 for an unknown format doubles as the validity test in both init functions and in the frame
// limit.
int sound_sample_format_bytes(int sample_format) {
    return sample_format >= 0 && sample_format <= 5 ? bytes_per_sample[sample_format] : 0;
}

// Integers are divided by their negative full scale, so int16 -32768 gives -1.0 and 16384 gives
// 0.5, while the positive peak stays just below 1.0 for the narrower widths. Float input is passed
// on unclamped. The floats are copied out with memcpy because p need not be aligned.
float sound_sample_to_float(int sample_format, const uint8_t* p) {
    switch (sample_format) {
    case SOUND_SAMPLE_INT8: return float(int8_t(p[0])) * (1.0f / 128.0f);
    case SOUND_SAMPLE_INT16: return float(int16_t(tbytes_get_le16(p))) * (1.0f / 32768.0f);
    case SOUND_SAMPLE_INT24: return float(tbytes_get_int24(p)) * (1.0f / 8388608.0f);
    case SOUND_SAMPLE_INT32: return float(int32_t(tbytes_get_le32(p))) * (1.0f / 2147483648.0f);
    case SOUND_SAMPLE_FLOAT32: {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    case SOUND_SAMPLE_FLOAT64: {
        double d;
        std::memcpy(&d, p, 8);
        return float(d);
    }
    default: return 0.0f;
    }
}

// Integer samples keep their own width, but floats come out on a 24-bit scale: 0.5 becomes
// 4194304, and 1.0 would be 8388608 and is clamped to 8388607. The caller therefore has to know
// the format to interpret the range.
int32_t sound_sample_to_int(int sample_format, const uint8_t* p) {
    switch (sample_format) {
    case SOUND_SAMPLE_INT8: return int8_t(p[0]);
    case SOUND_SAMPLE_INT16: return int16_t(tbytes_get_le16(p));
    case SOUND_SAMPLE_INT24: return tbytes_get_int24(p);
    case SOUND_SAMPLE_INT32: return int32_t(tbytes_get_le32(p));
    case SOUND_SAMPLE_FLOAT32:
    case SOUND_SAMPLE_FLOAT64: {
        float f = sound_sample_to_float(sample_format, p) * 8388608.0f;
        if (!(f >= -8388608.0f)) f = -8388608.0f;  // also NaN
        if (f > 8388607.0f) f = 8388607.0f;
        return int32_t(f);
    }
    default: return 0;
    }
}

// ---------------------------------------------------------------- decoder

int tfs_sound_decoder_init(void* user_value, const char* file_name, int fd, int type, int flags,
                           tfs_sound_decoder* d) {
    // The flag is read before anything is set, so the object must hold a defined value here on its
    // first use. A repeated init keeps the running decoder and ignores the new arguments.
    if (d->initialised) return 0;
    d->user_value = user_value;
    d->opened_here = 0;
    // A descriptor passed in takes precedence; the name is used only without one.
    if (!fd && file_name) {
        fd = tfs_open(user_value, file_name, "rb");
        if (fd) d->opened_here = 1;
    }
    if (!fd) return SOUND_ERR_NO_DESCRIPTOR;
    d->fd = fd;
    d->flags = flags;
    d->type = type;
    d->init_fn = nullptr;
    d->priv = nullptr;
    // Reset before the format's init runs, because that init may write the reason for a refusal,
    // which then survives the failure return below.
    d->refusal[0] = 0;
    d->changed = 0;
    d->next_rate = d->next_channels = d->next_bits = 0;
    // The range test has to come first, as it keeps the table index within 1 to 5.
    if (type < 1 || type > 5 || !decoder_table[type].init) {
        close_if_opened(d->fd, d->opened_here);
        free_private(d->priv);
        return SOUND_ERR_UNKNOWN_TYPE;
    }
    const decoder_functions& f = decoder_table[type];
    d->init_fn = f.init;
    d->read_fn = f.read;
    d->seek_fn = f.seek;
    d->tell_fn = f.tell;
    d->deinit_fn = f.deinit;
    int r = d->init_fn(d);
    // Rejecting a stream without channels or with an unknown sample format here guarantees a
    // nonzero output frame size, which the read step later divides by.
    if (r == 0 && (d->channels <= 0 || sound_sample_format_bytes(d->stream_format) == 0)) {
        d->deinit_fn(d);
        r = SOUND_ERR_BAD_FORMAT;
    }
    // The format's deinit isn't called when its own init fails, so that init must release what it
    // holds itself; only the block left in priv is freed here.
    if (r != 0) {
        close_if_opened(d->fd, d->opened_here);
        free_private(d->priv);
        return r;
    }
    // Only the three wide formats can change, each under its own flag; every other stream format
    // is delivered as it is.
    int out = d->stream_format;
    if ((out == SOUND_SAMPLE_INT24 && (flags & SOUND_CONVERT_INT24_TO_FLOAT)) ||
        (out == SOUND_SAMPLE_INT32 && (flags & SOUND_CONVERT_INT32_TO_FLOAT)) ||
        (out == SOUND_SAMPLE_FLOAT64 && (flags & SOUND_CONVERT_FLOAT64_TO_FLOAT)))
        out = SOUND_SAMPLE_FLOAT32;
    d->output_format = out;
    d->output_bytes_per_sample = sound_sample_format_bytes(out);
    d->output_bytes_per_frame = d->output_bytes_per_sample * d->channels;
    d->initialised = 1;
    return 0;
}

// One step may deliver less than asked for, so steps are repeated until the request is met. A step
// of 0 frames ends the loop, whether it means the end or an error, and the count so far is
// returned.
uint32_t tfs_sound_decoder_read(tfs_sound_decoder* d, void* buffer, uint32_t frames) {
    if (!d->initialised) return 0;
    uint32_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < frames) {
        uint32_t n = tfs_sound_decoder_read_part(d, out + size_t(done) * size_t(d->output_bytes_per_frame),
                                                 frames - done);
        if (n == 0) break;
        done += n;
    }
    return done;
}

uint32_t tfs_sound_decoder_read_part(tfs_sound_decoder* d, void* buffer, uint32_t frames) {
    if (!d->initialised || frames == 0) return 0;
    uint32_t biggest = uint32_t(d->stream_bytes_per_frame > d->output_bytes_per_frame ? d->stream_bytes_per_frame
                                                                                      : d->output_bytes_per_frame);
    // The larger of the two frame sizes counts, since both forms must fit. Stereo int24 read as
    // float has 6 bytes in and 8 out, so a step is at most 4194304 / 8 = 524288 frames.
    uint32_t step_limit = MAX_STEP_BYTES / biggest;
    // A frame larger than the whole step limit would otherwise give 0, which callers take for the
    // end of the stream.
    if (step_limit == 0) step_limit = 1;
    if (frames > step_limit) frames = step_limit;

    if (d->stream_format == d->output_format) {
        uint32_t n = d->read_fn(d, buffer, frames);
        return n > frames ? frames : n;
    }
    size_t samples_per_frame = size_t(d->channels);
    // Float64 input is twice the size of the output and would overrun the caller's buffer: 1000
    // stereo frames need 16000 bytes but yield 8000. It is read into a buffer of the decoder's
    // own, kept between calls and replaced only when too small.
    if (d->stream_format == SOUND_SAMPLE_FLOAT64) {
        uint32_t need = frames * uint32_t(d->stream_bytes_per_frame);
        if (!d->conv_buf || tmem_get_size(d->conv_buf) < need) {
            tmem_free(d->conv_buf);
            d->conv_buf = tmem_new(need, "sound_conv");
            if (!d->conv_buf) return 0;
        }
        uint32_t n = d->read_fn(d, d->conv_buf, frames);
        if (n > frames) n = frames;
        const auto* src = static_cast<const uint8_t*>(d->conv_buf);
        auto* dst = static_cast<float*>(buffer);
        for (size_t i = 0; i < size_t(n) * samples_per_frame; i++)
            dst[i] = sound_sample_to_float(SOUND_SAMPLE_FLOAT64, src + i * 8);
        return n;
    }
    // int24 or int32 delivered as float32: read into the caller's buffer and
    // convert in place.  int24 walks backwards so that the 3-byte input and
    // the 4-byte output can share the buffer.
    uint32_t n = d->read_fn(d, buffer, frames);
    if (n > frames) n = frames;
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t count = size_t(n) * samples_per_frame;
    if (d->stream_format == SOUND_SAMPLE_INT24) {
        // Going forwards, writing sample 0 to bytes 0-3 would destroy byte 3, where sample 1
        // begins. From the end, each write touches only input that is already converted.
        for (size_t i = count; i-- > 0;) {
            float f = float(tbytes_get_int24(bytes + i * 3)) * (1.0f / 8388608.0f);
            std::memcpy(bytes + i * 4, &f, 4);
        }
    } else {
        // Input and output are both 4 bytes wide, so each sample replaces itself and the direction
        // doesn't matter.
        for (size_t i = 0; i < count; i++) {
            float f = sound_sample_to_float(SOUND_SAMPLE_INT32, bytes + i * 4);
            std::memcpy(bytes + i * 4, &f, 4);
        }
    }
    return n;
}

// Text too long for the refusal field is cut off, still terminated.
void sound_decoder_refuse(tfs_sound_decoder* d, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(d->refusal, sizeof d->refusal, format, args);
    va_end(args);
}

// Only records the change; ending the reads is up to the format's own code. A value of 0 means
// unknown or not reported, and the text function skips it.
void sound_decoder_stop_at_change(tfs_sound_decoder* d, int rate, int channels, int bits) {
    d->changed = 1;
    d->next_rate = rate;
    d->next_channels = channels;
    d->next_bits = bits;
}

// Names just the first difference found, in the order rate, channels, sample width. A change from
// 44100 Hz stereo to 48000 Hz mono is thus reported as a rate change only. The text is empty when
// no change was recorded.
void sound_decoder_change_text(const tfs_sound_decoder* d, char* text, size_t size) {
    if (!size) return;
    text[0] = 0;
    if (!d->changed) return;
    if (d->next_rate && d->next_rate != d->rate)
        std::snprintf(text, size, ttext_tr("changes from %d Hz to %d Hz"), d->rate, d->next_rate);
    else if (d->next_channels && d->next_channels != d->channels && d->channels == 1)
        std::snprintf(text, size, ttext_tr("changes from 1 channel to %d"), d->next_channels);
    else if (d->next_channels && d->next_channels != d->channels)
        std::snprintf(text, size, ttext_tr("changes from %d channels to %d"), d->channels, d->next_channels);
    else if (d->next_bits)
        std::snprintf(text, size, ttext_tr("changes its sample width to %d bits"), d->next_bits);
    else
        std::snprintf(text, size, "%s", ttext_tr("changes its format"));
}

int tfs_sound_decoder_seek(tfs_sound_decoder* d, uint32_t frame) {
    if (!d->initialised) return -1;
    return d->seek_fn(d, frame);
}

int64_t tfs_sound_decoder_tell(tfs_sound_decoder* d) {
    if (!d->initialised) return -1;
    return d->tell_fn(d);
}

// The format's deinit runs before the descriptor is closed, while its callbacks can still use it.
// Clearing the flag last makes a second call harmless.
void tfs_sound_decoder_deinit(tfs_sound_decoder* d) {
    if (!d->initialised) return;
    d->deinit_fn(d);
    close_if_opened(d->fd, d->opened_here);
    free_private(d->priv);
    free_private(d->conv_buf);
    d->initialised = 0;
}

// ---------------------------------------------------------------- encoder

int tfs_sound_encoder_init(void* user_value, const char* file_name, int fd, int type, int sample_format,
                           int rate, int channels, uint32_t length, int reserved, tfs_sound_encoder* e) {
    (void)reserved;
    if (e->initialised) return 0;
    e->user_value = user_value;
    e->opened_here = 0;
    // A named file is written through a part object, which is committed only at deinit, after
    // everything has succeeded.
    if (!fd && file_name && tfs_part_open(file_name, &e->part) == TFS_SAVE_OK) {
        fd = e->part.fd;
        e->opened_here = 1;
    }
    if (!fd) return SOUND_ERR_NO_DESCRIPTOR;
    e->fd = fd;
    e->type = type;
    e->sample_format = sample_format;
    e->bytes_per_sample = sound_sample_format_bytes(sample_format);
    e->bytes_per_frame = e->bytes_per_sample * channels;
    e->rate = rate;
    e->channels = channels;
    e->length = length;
    e->init_fn = nullptr;
    e->priv = nullptr;
    int r = SOUND_ERR_UNKNOWN_TYPE;
    // A type without an encoder is reported as unknown even if the sample format or channel count
    // is bad too.
    if (type >= 1 && type <= 5 && encoder_table[type].init) {
        if (e->bytes_per_sample == 0 || channels <= 0) {
            r = SOUND_ERR_BAD_FORMAT;
        } else {
            e->init_fn = encoder_table[type].init;
            e->write_fn = encoder_table[type].write;
            e->deinit_fn = encoder_table[type].deinit;
            r = e->init_fn(e);
        }
    }
    if (r != 0) {
        if (e->opened_here) {
            tfs_part_discard(&e->part);
            e->fd = 0;
            e->opened_here = 0;
        }
        free_private(e->priv);
        return r;
    }
    e->initialised = 1;
    return 0;
}

int32_t tfs_sound_encoder_write(tfs_sound_encoder* e, const void* buffer, uint32_t frames) {
    if (!e->initialised) return 0;
    return e->write_fn(e, buffer, frames);
}

// Returns 0 for bad settings and for types without an encoder. Only WAV depends on the frame size
// and the loop; the FLAC limit is 68719476735 frames, the largest count its 36-bit total can hold.
uint64_t tfs_sound_encoder_max_frames(int type, int sample_format, int channels, bool with_loop) {
    const int bytes = sound_sample_format_bytes(sample_format);
    if (bytes == 0 || channels <= 0) return 0;
    switch (type) {
    case SOUND_FORMAT_WAV:
        return wav_max_frames(uint32_t(bytes * channels), with_loop,
                              sample_format == SOUND_SAMPLE_FLOAT32 || sample_format == SOUND_SAMPLE_FLOAT64);
    case SOUND_FORMAT_FLAC: return (uint64_t(1) << 36) - 1;
    case SOUND_FORMAT_OGG: return UINT64_MAX;
    default: return 0;
    }
}

int tfs_sound_encoder_deinit(tfs_sound_encoder* e) {
    if (!e->initialised) return 0;
    // Comes first because the format may still write its last data here, and the error checks
    // below must cover those writes. The first error found is the one returned.
    int r = e->deinit_fn(e);
    // A write the format did not see fail may still have failed: the
    // stream's error flag, the last flush and the close tell.
    auto failed = [&r] { if (r == 0) r = SOUND_ERR_WRITE; };
    if (tfs_error(e->fd)) failed();
    if (e->opened_here) {
        // After any earlier error the commit isn't even tried, so an incomplete file is never put
        // in place.
        if (r == 0 && tfs_part_commit(&e->part) != TFS_SAVE_OK) failed();
        tfs_part_discard(&e->part);  // a file that failed goes
        e->fd = 0;
        e->opened_here = 0;
    } else if (tfs_flush(e->fd) != 0) {
        failed();
    }
    free_private(e->priv);
    e->initialised = 0;
    return r;
}
