qv_bench(filter_bench ${CMAKE_CURRENT_SOURCE_DIR}/filter_bench.cc DEPS qv_filter)
