qv_bench(write_api_bench ${CMAKE_CURRENT_SOURCE_DIR}/write_api_bench.cc DEPS qv_httpapi qv_base)
