qv_bench(write_api_bench ${CMAKE_CURRENT_SOURCE_DIR}/write_api_bench.cc STATUS_MAIN DEPS qv_httpapi qv_base)
