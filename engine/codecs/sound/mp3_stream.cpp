// MP3 stream reader and the MP3 functions of the sound decoder object.
// TEMPORARY: the decoder functions answer "no frame" until the stream reader
// lands.
#include "engine/codecs/sound/mp3.h"

int mp3_decoder_init(tfs_sound_decoder*) { return MP3_ERR_NO_FRAME; }
uint32_t mp3_decoder_read(tfs_sound_decoder*, void*, uint32_t) { return 0; }
int mp3_decoder_seek(tfs_sound_decoder*, uint32_t) { return 1; }
int64_t mp3_decoder_tell(tfs_sound_decoder*) { return -1; }
void mp3_decoder_deinit(tfs_sound_decoder*) {}
