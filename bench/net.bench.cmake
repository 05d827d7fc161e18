zintra_bench(net zintra_net)
# FFTW is a yardstick for the FFT here only; nothing else links it.
find_library(ZINTRA_FFTW3F fftw3f)
if(ZINTRA_FFTW3F)
  target_link_libraries(bench_net PRIVATE ${ZINTRA_FFTW3F})
  target_compile_definitions(bench_net PRIVATE ZINTRA_BENCH_FFTW=1)
endif()
