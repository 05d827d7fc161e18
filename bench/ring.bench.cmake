zintra_bench(ring zintra_runtime)
