zintra_bench(tmem zintra_runtime)
