zintra_bench(startup zintra_shell)
# The song renders start the program itself; the corpus as the tests find it.
add_dependencies(bench_startup zintra)
target_compile_definitions(bench_startup PRIVATE ZINTRA_PROGRAM="$<TARGET_FILE:zintra>"
                                                  ZINTRA_DEFAULT_CORPUS="${ZINTRA_CORPUS_DIR}")
