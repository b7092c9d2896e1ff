qv_bench(wal_bench ${CMAKE_CURRENT_SOURCE_DIR}/wal_bench.cc DEPS qv_gateway_wal qv_net_testing)
