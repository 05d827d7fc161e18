zintra_bench(timeline zintra_shell)
