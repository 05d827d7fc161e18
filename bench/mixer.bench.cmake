zintra_bench(mixer zintra_sound)
