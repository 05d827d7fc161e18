zintra_bench(image zintra_codecs_image)
# The decoding process the benchmark times against djpeg (found next to it).
# The C++ runtime is linked in, so that the process starts like a small C
# decoder (the C library alone loaded) and its start-up does not weigh on
# the comparison.
add_executable(jpeg_decode_tool jpeg_decode_tool.cpp)
target_link_libraries(jpeg_decode_tool PRIVATE zintra_codecs_image)
target_link_options(jpeg_decode_tool PRIVATE -static-libstdc++ -static-libgcc)
add_dependencies(bench_image jpeg_decode_tool)
