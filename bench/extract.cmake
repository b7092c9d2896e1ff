qv_bench(extract_bench ${CMAKE_CURRENT_SOURCE_DIR}/extract_bench.cc DEPS qv_scripthost)
