qv_bench(text_bench ${CMAKE_CURRENT_SOURCE_DIR}/text_bench.cc DEPS qv_base)
