zintra_bench(mp3 zintra_codecs_sound)
# The decoding process the benchmark times against mpg123 (found next to it).
add_executable(mp3_decode_tool mp3_decode_tool.cpp)
target_link_libraries(mp3_decode_tool PRIVATE zintra_codecs_sound)
add_dependencies(bench_mp3 mp3_decode_tool)
