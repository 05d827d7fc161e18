// The whole work of one tracker song from file to WAV, as a process of its
// own for the comparison with openmpt123: xmmod_render_tool <song> <out.wav>.
#include <cstdio>

#include "engine/codecs/sound/sound_codec.h"
#include "engine/runtime/tmem.h"
#include "synth/project/zintra_export.h"
#include "synth/project/zintra_files.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: xmmod_render_tool song out.wav\n");
        return 2;
    }
    zintra_init_block_ids();
    auto* e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "tool"));
    zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO | ZINTRA_NO_UI, 44100, nullptr, nullptr, nullptr,
                       nullptr, e);
    int r = zintra_load_proj_from_file(argv[1], 0, e);
    if (r == 0) r = zintra_export_to_wav(argv[2], 1, SOUND_FORMAT_WAV, 0, ZINTRA_EXPORT_OUTPUT, 0, nullptr, nullptr, e);
    zintra_engine_deinit(e);
    tmem_free(e);
    return r == 0 ? 0 : 1;
}
