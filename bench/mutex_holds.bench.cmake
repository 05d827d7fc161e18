zintra_bench(mutex_holds zintra_shell zintra_sample_editor zintra_pattern_editor zintra_module_view)
# The holders are driven by the same code as their test.
target_include_directories(bench_mutex_holds PRIVATE ${CMAKE_SOURCE_DIR})
