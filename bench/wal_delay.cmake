qv_bench(wal_delay_bench ${CMAKE_CURRENT_SOURCE_DIR}/wal_delay_bench.cc DEPS qv_gateway_wal qv_net_testing qv_web)
