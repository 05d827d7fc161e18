zintra_fuzz_target(sampler_file zintra_generators SEEDS wav aiff flac ogg mp3 xi)
