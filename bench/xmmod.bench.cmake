zintra_bench(xmmod)
# The program the benchmark times against openmpt123, and where the corpus
# songs are.
add_dependencies(bench_xmmod zintra)
target_compile_definitions(bench_xmmod PRIVATE ZINTRA_DEFAULT_CORPUS="${ZINTRA_CORPUS_DIR}"
                                               ZINTRA_EXE="$<TARGET_FILE:zintra>")
