// OGG Vorbis reader (libvorbisfile) and writer (libvorbis, vorbisenc, libogg).
#include "engine/codecs/sound/ogg.h"

#include <climits>
#include <cstring>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttext.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/ttime.h"

namespace {

struct ogg_reader {
    OggVorbis_File vf;
    ov_callbacks callbacks;
    bool open;
    bool decoding;  // a read has set the decoder up
    bool broken;    // the decoder could not be set up from the stream's headers
    bool stopped;   // a part of another rate or channel count came: the reads end
};

struct ogg_writer {
    ogg_stream_state os;
    ogg_page og;
    ogg_packet op;
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    vorbis_block vb;
    bool failed;  // a page could not be written
};

ogg_reader* reader_of(tfs_sound_decoder* d) { return static_cast<ogg_reader*>(d->priv); }

// The codec of an Ogg file's first packet, by its signature.
struct ogg_codec {
    const char* name;  // "Opus"
    bool video;
};

// What the first packet of an Ogg file that is no Vorbis stream holds;
// null when it is none we know.
const ogg_codec* ogg_codec_of(int fd) {
    uint8_t page[27 + 255 + 8] = {};
    tfs_rewind(fd);
    const size_t got = tfs_read(page, 1, sizeof page, fd);
    tfs_rewind(fd);
    if (got < 28 || std::memcmp(page, "OggS", 4) != 0) return nullptr;
    const size_t body = 27 + size_t(page[26]);
    const uint8_t* p = page + body;
    static const struct {
        const char* magic;
        size_t size;
        ogg_codec codec;
    } codecs[] = {{"OpusHead", 8, {"Opus", false}},      {"\x7f" "FLAC", 5, {"FLAC", false}},
                  {"Speex   ", 8, {"Speex", false}},    {"\x80" "theora", 7, {"Theora", true}},
                  {"\x01" "vorbis", 7, {"Vorbis", false}}};
    for (const auto& c : codecs)
        if (body + c.size <= got && std::memcmp(p, c.magic, c.size) == 0) return &c.codec;
    return nullptr;
}

// Writes a page unless an earlier one failed: a file with a gap in its
// pages is no better than one that stops.
void write_page(int fd, ogg_writer* w) {
    if (w->failed) return;
    const ogg_page& og = w->og;
    if (tfs_write(og.header, 1, size_t(og.header_len), fd) != size_t(og.header_len) ||
        tfs_write(og.body, 1, size_t(og.body_len), fd) != size_t(og.body_len))
        w->failed = true;
}

void release_writer(tfs_sound_encoder* e, ogg_writer* w) {
    ogg_stream_clear(&w->os);
    vorbis_block_clear(&w->vb);
    vorbis_dsp_clear(&w->vd);
    vorbis_comment_clear(&w->vc);
    vorbis_info_clear(&w->vi);
    tmem_free(w);
    e->priv = nullptr;
}

}  // namespace

// ------------------------------------------------------------------ reader

size_t ogg_decoder_io_read(void* ptr, size_t size, size_t count, void* decoder) {
    auto* d = static_cast<tfs_sound_decoder*>(decoder);
    if (size == 0) return 0;
    return tfs_read(ptr, 1, size * count, d->fd);
}

int ogg_decoder_io_seek(void* decoder, int64_t offset, int origin) {
    return tfs_seek(static_cast<tfs_sound_decoder*>(decoder)->fd, offset, origin);
}

long ogg_decoder_io_tell(void* decoder) { return long(tfs_tell(static_cast<tfs_sound_decoder*>(decoder)->fd)); }

int ogg_decoder_io_close(void*) { return 0; }

int ogg_decoder_init(tfs_sound_decoder* d) {
    auto* r = static_cast<ogg_reader*>(tmem_znew(sizeof(ogg_reader)));
    if (!r) return OGG_ERR_OPEN;
    d->priv = r;
    r->callbacks.read_func = ogg_decoder_io_read;
    r->callbacks.seek_func = [](void* src, ogg_int64_t off, int whence) {
        return ogg_decoder_io_seek(src, int64_t(off), whence);
    };
    r->callbacks.close_func = ogg_decoder_io_close;
    r->callbacks.tell_func = ogg_decoder_io_tell;
    if (ov_open_callbacks(d, &r->vf, nullptr, 0, r->callbacks) != 0) {
        const ogg_codec* codec = ogg_codec_of(d->fd);
        if (codec && std::strcmp(codec->name, "Vorbis") == 0)
            sound_decoder_refuse(d, ttext_tr("is a damaged Ogg Vorbis file: its headers can't be read"));
        else if (codec && codec->video)
            sound_decoder_refuse(d, ttext_tr("is an Ogg file of %s video; only Ogg Vorbis is read"), codec->name);
        else if (codec)
            sound_decoder_refuse(d, ttext_tr("is an Ogg file of %s audio; only Ogg Vorbis is read"), codec->name);
        else
            sound_decoder_refuse(d, ttext_tr("is an Ogg file of no Vorbis stream; only Ogg Vorbis is read"));
        return OGG_ERR_OPEN;
    }
    r->open = true;
    const vorbis_info* vi = ov_info(&r->vf, -1);
    // A total the library cannot measure comes back negative: such a
    // stream is refused rather than given a length of billions of frames.
    const ogg_int64_t total = ov_pcm_total(&r->vf, -1);
    if (!vi || vi->channels <= 0 || vi->rate <= 0 || vi->rate > INT_MAX || total < 0) {
        ogg_decoder_deinit(d);
        return OGG_ERR_OPEN;
    }
    d->rate = int(vi->rate);
    d->channels = vi->channels;
    d->length = total > ogg_int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(total);
    d->stream_format = SOUND_SAMPLE_INT16;
    d->stream_bytes_per_sample = 2;
    d->stream_bytes_per_frame = 2 * d->channels;
    return 0;
}

uint32_t ogg_decoder_read(tfs_sound_decoder* d, void* buffer, uint32_t frames) {
    ogg_reader* r = reader_of(d);
    // After a failed decoder set-up the library would decode packets with
    // a decoder that does not exist: nothing more is read.
    if (!r || !r->open || r->broken || r->stopped) return 0;
    const int bpf = d->stream_bytes_per_frame;
    const uint64_t want = uint64_t(frames) * uint64_t(bpf);
    const int len = want > uint64_t(INT_MAX / bpf * bpf) ? INT_MAX / bpf * bpf : int(want);
    for (int tries = 0; tries < 16; tries++) {
        int link = 0;
        long got = ov_read(&r->vf, static_cast<char*>(buffer), len, 0, 2, 1, &link);
        if (got == OV_HOLE) continue;  // a gap in the data: go on behind it
        if (got == OV_EBADLINK || got == OV_EFAULT || got == OV_EINVAL) r->broken = true;
        if (got <= 0) return 0;
        r->decoding = true;
        // A chained stream may change its channel count or rate: stop
        // there rather than deliver frames of another layout, or frames
        // the caller would play at the first part's rate.  One read never
        // mixes parts.
        const vorbis_info* vi = ov_info(&r->vf, link);
        if (!vi || vi->channels != d->channels || vi->rate != d->rate) {
            r->stopped = true;
            const int rate = vi && vi->rate > 0 && vi->rate <= INT_MAX ? int(vi->rate) : 0;
            sound_decoder_stop_at_change(d, rate, vi ? vi->channels : 0, 0);
            tlog_printf("OGG decoder: a part of %d Hz, %d channels follows: the reading ends\n", rate,
                        vi ? vi->channels : 0);
            return 0;
        }
        return uint32_t(got / bpf);
    }
    return 0;
}

// True when seeking is safe.  libvorbisfile seeks (and reads again) by
// decoding packets even when the stream's set-up headers could not make a
// decoder (which its reads report as a bad link), and libvorbis then
// divides by zero: such a stream is found by one read before the first
// seek and is never seeked or read again.
static bool ogg_seekable(ogg_reader* r) {
    if (!r || !r->open || r->broken) return false;
    if (!r->decoding) {
        char probe[256];
        int link = 0;
        long got;
        do got = ov_read(&r->vf, probe, sizeof(probe), 0, 2, 1, &link);
        while (got == OV_HOLE);
        if (got == OV_EBADLINK || got == OV_EFAULT || got == OV_EINVAL) r->broken = true;
        if (got <= 0) return false;
        r->decoding = true;
    }
    return true;
}

int ogg_decoder_seek(tfs_sound_decoder* d, uint32_t frame) {
    ogg_reader* r = reader_of(d);
    if (!ogg_seekable(r)) return -1;
    r->stopped = false;
    return ov_pcm_seek(&r->vf, ogg_int64_t(frame));
}

int ogg_decoder_time_seek(tfs_sound_decoder* d, double seconds) {
    ogg_reader* r = reader_of(d);
    if (!ogg_seekable(r)) return -1;
    r->stopped = false;
    return ov_time_seek(&r->vf, seconds);
}

int64_t ogg_decoder_tell(tfs_sound_decoder* d) {
    ogg_reader* r = reader_of(d);
    if (!r || !r->open) return -1;
    return int64_t(ov_pcm_tell(&r->vf));
}

void ogg_decoder_deinit(tfs_sound_decoder* d) {
    ogg_reader* r = reader_of(d);
    if (!r) return;
    if (r->open) ov_clear(&r->vf);
    r->open = false;
    tmem_free(r);
    d->priv = nullptr;
}

// ------------------------------------------------------------------ writer

float ogg_quality_of(uint8_t quality) {
    if (quality == 0) return 0.4f;
    float q = float(quality) / 100.0f;
    if (q < 0.1f) q = 0.1f;
    if (q > 1.0f) q = 1.0f;
    return q;
}

int ogg_encoder_init(tfs_sound_encoder* e) {
    auto* w = static_cast<ogg_writer*>(tmem_znew(sizeof(ogg_writer)));
    if (!w) return OGG_ERR_OPEN;
    e->priv = w;
    vorbis_info_init(&w->vi);
    if (vorbis_encode_init_vbr(&w->vi, e->channels, e->rate, ogg_quality_of(e->quality)) != 0) {
        vorbis_info_clear(&w->vi);
        return OGG_ERR_OPEN;
    }
    vorbis_comment_init(&w->vc);
    vorbis_comment_add_tag(&w->vc, "ENCODER", "Tolvan");
    vorbis_analysis_init(&w->vd, &w->vi);
    vorbis_block_init(&w->vd, &w->vb);

    // The serial number comes from a generator of our own, seeded with the
    // millisecond clock; the engine's global generator is left alone.
    uint32_t seed = ttime_ms();
    ogg_stream_init(&w->os, pseudo_random(&seed));

    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&w->vd, &w->vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&w->os, &header);
    ogg_stream_packetin(&w->os, &comments);
    ogg_stream_packetin(&w->os, &codebooks);
    while (ogg_stream_flush(&w->os, &w->og) != 0) write_page(e->fd, w);
    if (w->failed) {
        release_writer(e, w);
        return SOUND_ERR_WRITE;
    }
    return 0;
}

int ogg_encoder_flush_pages(tfs_sound_encoder* e) {
    auto* w = static_cast<ogg_writer*>(e->priv);
    if (!w) return SOUND_ERR_WRITE;
    while (vorbis_analysis_blockout(&w->vd, &w->vb) == 1) {
        vorbis_analysis(&w->vb, nullptr);
        vorbis_bitrate_addblock(&w->vb);
        while (vorbis_bitrate_flushpacket(&w->vd, &w->op) == 1) {
            ogg_stream_packetin(&w->os, &w->op);
            while (ogg_stream_pageout(&w->os, &w->og) != 0) {
                write_page(e->fd, w);
                if (ogg_page_eos(&w->og)) break;
            }
        }
    }
    return w->failed ? SOUND_ERR_WRITE : 0;
}

int32_t ogg_encoder_write(tfs_sound_encoder* e, const void* buffer, uint32_t frames) {
    auto* w = static_cast<ogg_writer*>(e->priv);
    if (!w || w->failed) return 0;
    const auto* src = static_cast<const uint8_t*>(buffer);
    const int ch = e->channels;
    const size_t bps = size_t(e->bytes_per_sample);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = frames - done < OGG_ENCODE_PIECE ? frames - done : OGG_ENCODE_PIECE;
        float** planes = vorbis_analysis_buffer(&w->vd, int(n));
        const uint8_t* p = src + size_t(done) * size_t(e->bytes_per_frame);
        for (uint32_t i = 0; i < n; i++)
            for (int c = 0; c < ch; c++, p += bps) planes[c][i] = sound_sample_to_float(e->sample_format, p);
        vorbis_analysis_wrote(&w->vd, int(n));
        // Frames of earlier pieces count as written; those of the piece
        // whose pages failed do not.
        if (ogg_encoder_flush_pages(e) != 0) return int32_t(done);
        done += n;
    }
    return int32_t(frames);
}

int ogg_encoder_deinit(tfs_sound_encoder* e) {
    auto* w = static_cast<ogg_writer*>(e->priv);
    if (!w) return 0;
    vorbis_analysis_wrote(&w->vd, 0);
    const int r = ogg_encoder_flush_pages(e);
    release_writer(e, w);
    return r;
}
