zintra_bench(xmmod)
# The import and export process the benchmark times against openmpt123
# (found next to it), and where the corpus songs are.
add_executable(xmmod_render_tool xmmod_render_tool.cpp)
target_link_libraries(xmmod_render_tool PRIVATE zintra_project)
add_dependencies(bench_xmmod xmmod_render_tool)
target_compile_definitions(bench_xmmod PRIVATE ZINTRA_DEFAULT_CORPUS="${ZINTRA_CORPUS_DIR}")
