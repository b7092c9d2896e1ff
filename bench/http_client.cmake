qv_bench(http_client_bench ${CMAKE_CURRENT_SOURCE_DIR}/http_client_bench.cc STATUS_MAIN DEPS qv_net qv_net_testing)
