qv_bench(time_parse_bench ${CMAKE_CURRENT_SOURCE_DIR}/time_parse_bench.cc DEPS qv_scripthost)
