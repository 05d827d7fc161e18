// FLAC reader and writer over libFLAC's stream decoder and encoder.
#include "engine/codecs/sound/flac.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttext.h"

namespace {

// Descriptors above this are the standard streams: no seek, no tell.
constexpr int LAST_FILE_FD = 253;
constexpr int MAX_CHANNELS = 8;
constexpr uint32_t ENCODE_SAMPLES = 256;

struct flac_reader {
    FLAC__StreamDecoder* dec;
    // The last decoded frame, valid until the next decoding call.
    const FLAC__int32* buffers[MAX_CHANNELS];
    uint64_t frame_first;
    uint32_t frame_size;
    bool have_frame;
    // A frame of another rate, channel count or width came (a stream
    // joined on): the reads end before it.
    bool stopped;
    uint64_t frames_decoded;  // counts write callbacks
    // Where the next decoded frame starts.  Frames are placed one after
    // the other as they come, not by the numbers in their headers, which
    // a stream whose STREAMINFO gives another block size than its frames
    // have (or a joined stream) gets wrong.
    uint64_t next_first;
    uint64_t read_pos;        // in frames
    unsigned bits;            // of the STREAMINFO
    unsigned shift;           // up to the sample format's width (12 bits: 4)
};

struct flac_writer {
    FLAC__StreamEncoder* enc;
    FLAC__int32 conv[ENCODE_SAMPLES];
};

tfs_sound_decoder* decoder_of(void* client) { return static_cast<tfs_sound_decoder*>(client); }
flac_reader* reader_of(tfs_sound_decoder* d) { return static_cast<flac_reader*>(d->priv); }

// Seek and tell shared by decoder and encoder: 0 ok, 1 error, 2 unsupported
// (the values of both libFLAC enumerations).
int seek_fd(int fd, FLAC__uint64 offset) {
    if (fd > LAST_FILE_FD) return 2;
    return tfs_seek(fd, int64_t(offset), 0) == 0 ? 0 : 1;
}

int tell_fd(int fd, FLAC__uint64* offset) {
    if (fd > LAST_FILE_FD) return 2;
    int64_t pos = tfs_tell(fd);
    if (pos < 0) return 1;
    *offset = FLAC__uint64(pos);
    return 0;
}

// ----------------------------------------------------- decoder callbacks

FLAC__StreamDecoderReadStatus flac_decoder_io_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                   void* client) {
    if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    *bytes = tfs_read(buffer, 1, *bytes, decoder_of(client)->fd);
    return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus flac_decoder_io_seek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client) {
    return FLAC__StreamDecoderSeekStatus(seek_fd(decoder_of(client)->fd, offset));
}

FLAC__StreamDecoderTellStatus flac_decoder_io_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client) {
    return FLAC__StreamDecoderTellStatus(tell_fd(decoder_of(client)->fd, offset));
}

FLAC__StreamDecoderLengthStatus flac_decoder_io_length(const FLAC__StreamDecoder*, FLAC__uint64* length,
                                                       void* client) {
    int64_t size = tfs_get_fd_file_size(decoder_of(client)->fd);
    if (size <= 0) return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
    *length = FLAC__uint64(size);
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool flac_decoder_io_eof(const FLAC__StreamDecoder*, void* client) {
    return tfs_eof(decoder_of(client)->fd) != 0;
}

FLAC__StreamDecoderWriteStatus flac_decoder_on_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                     const FLAC__int32* const buffer[], void* client) {
    tfs_sound_decoder* d = decoder_of(client);
    flac_reader* r = reader_of(d);
    if (r->stopped) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    // A frame must have the layout and rate the STREAMINFO promised: the
    // reading step takes one buffer per channel of the STREAMINFO, and the
    // caller plays every frame at its rate.
    const FLAC__FrameHeader& h = frame->header;
    if (d->channels <= 0 || int(h.channels) != d->channels || h.bits_per_sample != r->bits ||
        int(h.sample_rate) != d->rate) {
        tlog_printf("FLAC decoder: a frame of %u Hz, %u channels, %u bits after %llu frames: the reading ends\n",
                    h.sample_rate, h.channels, h.bits_per_sample, static_cast<unsigned long long>(r->next_first));
        r->stopped = true;
        r->have_frame = false;
        sound_decoder_stop_at_change(d, int(h.sample_rate), int(h.channels), int(h.bits_per_sample));
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    for (int c = 0; c < d->channels; c++) r->buffers[c] = buffer[c];
    r->frame_first = r->next_first;
    r->frame_size = h.blocksize;
    r->next_first += h.blocksize;
    r->have_frame = true;
    r->frames_decoded++;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flac_decoder_on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* client) {
    if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    tfs_sound_decoder* d = decoder_of(client);
    const FLAC__StreamMetadata_StreamInfo& si = m->data.stream_info;
    d->rate = int(si.sample_rate);
    d->channels = int(si.channels);
    // 0 when the writer did not know it (a stream written to a pipe).
    d->length = si.total_samples > UINT32_MAX ? UINT32_MAX : uint32_t(si.total_samples);
    // Widths between the sample formats' (12, 20 bits) go to the next
    // wider one, shifted up so that full scale stays full scale.
    const unsigned bits = si.bits_per_sample;
    if (bits >= 4 && bits <= 32) {
        const int format = bits <= 8    ? SOUND_SAMPLE_INT8
                           : bits <= 16 ? SOUND_SAMPLE_INT16
                           : bits <= 24 ? SOUND_SAMPLE_INT24
                                        : SOUND_SAMPLE_INT32;
        d->stream_format = format;
        d->stream_bytes_per_sample = sound_sample_format_bytes(format);
        reader_of(d)->bits = bits;
        reader_of(d)->shift = unsigned(d->stream_bytes_per_sample) * 8u - bits;
    }
    d->stream_bytes_per_frame = d->stream_bytes_per_sample * d->channels;
}

void flac_decoder_on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

// ----------------------------------------------------- encoder callbacks

tfs_sound_encoder* encoder_of(void* client) { return static_cast<tfs_sound_encoder*>(client); }

FLAC__StreamEncoderWriteStatus flac_encoder_io_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                     size_t bytes, uint32_t, uint32_t, void* client) {
    return tfs_write(buffer, 1, bytes, encoder_of(client)->fd) == bytes ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                                                        : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

FLAC__StreamEncoderSeekStatus flac_encoder_io_seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client) {
    return FLAC__StreamEncoderSeekStatus(seek_fd(encoder_of(client)->fd, offset));
}

FLAC__StreamEncoderTellStatus flac_encoder_io_tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client) {
    return FLAC__StreamEncoderTellStatus(tell_fd(encoder_of(client)->fd, offset));
}

void flac_encoder_on_metadata(const FLAC__StreamEncoder*, const FLAC__StreamMetadata*, void*) {}

}  // namespace

// ------------------------------------------------------------------ reader

int flac_decoder_init(tfs_sound_decoder* d) {
    auto* r = static_cast<flac_reader*>(tmem_znew(sizeof(flac_reader)));
    if (!r) return FLAC_ERR_NEW;
    d->priv = r;
    r->dec = FLAC__stream_decoder_new();
    if (!r->dec) return FLAC_ERR_NEW;
    int result = 0;
    if (FLAC__stream_decoder_init_stream(r->dec, flac_decoder_io_read, flac_decoder_io_seek, flac_decoder_io_tell,
                                         flac_decoder_io_length, flac_decoder_io_eof, flac_decoder_on_write,
                                         flac_decoder_on_metadata, flac_decoder_on_error,
                                         d) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        result = FLAC_ERR_INIT;
    else if (!FLAC__stream_decoder_process_until_end_of_metadata(r->dec))
        result = FLAC_ERR_METADATA;
    else if (d->channels <= 0 || d->channels > MAX_CHANNELS || d->stream_bytes_per_sample == 0 || r->bits == 0 ||
             d->rate <= 0)
        result = FLAC_ERR_STREAMINFO;
    if (result == FLAC_ERR_METADATA)
        sound_decoder_refuse(d, ttext_tr("is a damaged FLAC file: its metadata can't be read"));
    else if (result == FLAC_ERR_STREAMINFO)
        sound_decoder_refuse(d, ttext_tr("is a damaged FLAC file: its STREAMINFO gives no usable format"));
    if (result != 0) {
        FLAC__stream_decoder_delete(r->dec);
        r->dec = nullptr;
    }
    return result;
}

uint32_t flac_decoder_read(tfs_sound_decoder* d, void* buffer, uint32_t frames) {
    flac_reader* r = reader_of(d);
    if (!r || !r->dec || frames == 0) return 0;
    // Decode until the frame holding the read position is there.  A call
    // that gives no frame (lost sync) is retried a few times; the end of the
    // stream or an aborted frame ends the read.  The STREAMINFO's total
    // plays no part: the stream may hold more (or fewer) frames, or give
    // none (written to a pipe).
    int idle = 0;
    while (!r->have_frame || r->read_pos >= r->frame_first + r->frame_size) {
        if (r->stopped) return 0;
        const uint64_t before = r->frames_decoded;
        if (!FLAC__stream_decoder_process_single(r->dec)) return 0;
        if (r->frames_decoded != before) {
            idle = 0;
            continue;
        }
        FLAC__StreamDecoderState s = FLAC__stream_decoder_get_state(r->dec);
        if (s == FLAC__STREAM_DECODER_END_OF_STREAM || s == FLAC__STREAM_DECODER_ABORTED || ++idle > 16) return 0;
    }
    if (r->frame_first > r->read_pos) r->read_pos = r->frame_first;
    const uint64_t left = r->frame_first + r->frame_size - r->read_pos;
    const uint32_t n = left < frames ? uint32_t(left) : frames;
    const size_t at = size_t(r->read_pos - r->frame_first);
    const int ch = d->channels;
    auto* out = static_cast<uint8_t*>(buffer);
    const int bps = d->stream_bytes_per_sample;
    const unsigned shift = r->shift;
    for (uint32_t i = 0; i < n; i++) {
        for (int c = 0; c < ch; c++, out += bps) {
            const uint32_t v = uint32_t(r->buffers[c][at + i]) << shift;
            out[0] = uint8_t(v);
            if (bps > 1) out[1] = uint8_t(v >> 8);
            if (bps > 2) out[2] = uint8_t(v >> 16);
            if (bps > 3) out[3] = uint8_t(v >> 24);
        }
    }
    r->read_pos += n;
    return n;
}

int flac_decoder_seek(tfs_sound_decoder* d, uint32_t frame) {
    flac_reader* r = reader_of(d);
    if (!r || !r->dec) return 1;
    r->have_frame = false;
    r->stopped = false;
    // The one frame the seek hands over starts at the frame sought.
    r->next_first = frame;
    if (FLAC__stream_decoder_seek_absolute(r->dec, frame)) {
        r->read_pos = frame;
        return 0;
    }
    if (FLAC__stream_decoder_get_state(r->dec) == FLAC__STREAM_DECODER_SEEK_ERROR)
        FLAC__stream_decoder_flush(r->dec);
    r->have_frame = false;
    r->next_first = r->read_pos;
    return 1;
}

int64_t flac_decoder_tell(tfs_sound_decoder* d) {
    flac_reader* r = reader_of(d);
    return r ? int64_t(r->read_pos) : -1;
}

void flac_decoder_deinit(tfs_sound_decoder* d) {
    flac_reader* r = reader_of(d);
    if (!r) return;
    if (r->dec) FLAC__stream_decoder_delete(r->dec);
    tmem_free(r);
    d->priv = nullptr;
}

// ------------------------------------------------------------------ writer

unsigned flac_level_of(uint8_t quality) {
    if (quality == 0) return 8;
    return quality - 1u > 8u ? 8u : quality - 1u;
}

int flac_encoder_init(tfs_sound_encoder* e) {
    auto* w = static_cast<flac_writer*>(tmem_znew(sizeof(flac_writer)));
    if (!w) return FLAC_ERR_NEW;
    e->priv = w;
    w->enc = FLAC__stream_encoder_new();
    if (!w->enc) return FLAC_ERR_NEW;
    const unsigned bits = e->sample_format == SOUND_SAMPLE_FLOAT32 ? 24u : unsigned(e->bytes_per_sample) * 8u;
    FLAC__StreamEncoder* enc = w->enc;
    bool ok = FLAC__stream_encoder_set_verify(enc, true) &&
              FLAC__stream_encoder_set_compression_level(enc, flac_level_of(e->quality)) &&
              FLAC__stream_encoder_set_channels(enc, unsigned(e->channels)) &&
              FLAC__stream_encoder_set_bits_per_sample(enc, bits) &&
              FLAC__stream_encoder_set_sample_rate(enc, unsigned(e->rate)) &&
              FLAC__stream_encoder_set_total_samples_estimate(enc, e->length);
    if (ok)
        ok = FLAC__stream_encoder_init_stream(enc, flac_encoder_io_write, flac_encoder_io_seek, flac_encoder_io_tell,
                                              flac_encoder_on_metadata, e) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    if (!ok) {
        FLAC__stream_encoder_delete(enc);
        w->enc = nullptr;
        return FLAC_ERR_INIT;
    }
    return 0;
}

int32_t flac_encoder_write(tfs_sound_encoder* e, const void* buffer, uint32_t frames) {
    auto* w = static_cast<flac_writer*>(e->priv);
    if (!w || !w->enc || e->channels <= 0) return 0;
    const uint32_t per_piece = ENCODE_SAMPLES / uint32_t(e->channels);
    if (per_piece == 0) return 0;
    const auto* src = static_cast<const uint8_t*>(buffer);
    const size_t bps = size_t(e->bytes_per_sample);
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t n = frames - done < per_piece ? frames - done : per_piece;
        const uint8_t* p = src + size_t(done) * size_t(e->bytes_per_frame);
        const uint32_t count = n * uint32_t(e->channels);
        for (uint32_t i = 0; i < count; i++, p += bps) w->conv[i] = sound_sample_to_int(e->sample_format, p);
        if (!FLAC__stream_encoder_process_interleaved(w->enc, w->conv, n)) break;
        done += n;
    }
    return int32_t(done);
}

int flac_encoder_deinit(tfs_sound_encoder* e) {
    auto* w = static_cast<flac_writer*>(e->priv);
    if (!w) return 0;
    bool ok = true;
    if (w->enc) {
        // finish reports only what fails inside it: a stream that already
        // failed (a refused write) is found by its state.
        ok = FLAC__stream_encoder_get_state(w->enc) == FLAC__STREAM_ENCODER_OK;
        if (!FLAC__stream_encoder_finish(w->enc)) ok = false;
        FLAC__stream_encoder_delete(w->enc);
    }
    tmem_free(w);
    e->priv = nullptr;
    return ok ? 0 : SOUND_ERR_WRITE;
}
