zintra_bench(effects zintra_effects)
