qv_bench(encode_bench ${CMAKE_CURRENT_SOURCE_DIR}/encode_bench.cc DEPS qv_point)
