qv_bench(prom_parse_bench ${CMAKE_CURRENT_SOURCE_DIR}/prom_parse_bench.cc DEPS qv_prom)
