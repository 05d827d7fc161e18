zintra_bench(image zintra_codecs_image)
# The decoding process the benchmark times against djpeg (found next to it).
add_executable(jpeg_decode_tool jpeg_decode_tool.cpp)
target_link_libraries(jpeg_decode_tool PRIVATE zintra_codecs_image)
add_dependencies(bench_image jpeg_decode_tool)
