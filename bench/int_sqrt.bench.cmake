zintra_bench(int_sqrt zintra_runtime)
