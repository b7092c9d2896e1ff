qv_bench(sql_obfuscate_bench ${CMAKE_CURRENT_SOURCE_DIR}/sql_obfuscate_bench.cc DEPS qv_textproc qv_gotext)
