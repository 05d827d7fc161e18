zintra_bench(project zintra_project)
