# The clipboard comes from SDL (its dummy video driver holds it).
find_package(SDL2 REQUIRED)
zintra_fuzz_target(text_paste zintra_controls SDL2::SDL2)
