qv_bench(script_parse_bench ${CMAKE_CURRENT_SOURCE_DIR}/script_parse_bench.cc DEPS qv_script)
