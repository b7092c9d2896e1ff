qv_bench(http_client_create_bench ${CMAKE_CURRENT_SOURCE_DIR}/http_client_create_bench.cc DEPS qv_net qv_net_testing)
