zintra_bench(session zintra_shell)
