qv_bench(decompress_bench ${CMAKE_CURRENT_SOURCE_DIR}/decompress_bench.cc DEPS qv_web qv::z qv::zstd)
