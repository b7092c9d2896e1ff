qv_bench(httpapi_ping_bench ${CMAKE_CURRENT_SOURCE_DIR}/httpapi_ping_bench.cc STATUS_MAIN DEPS qv_httpapi)
