zintra_bench(wm zintra_wm)
