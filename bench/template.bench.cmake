zintra_bench(template zintra_shell)
