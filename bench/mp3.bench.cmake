zintra_bench(mp3 zintra_codecs_sound)
