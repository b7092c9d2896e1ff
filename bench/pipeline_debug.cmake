qv_bench(pipeline_debug_bench ${CMAKE_CURRENT_SOURCE_DIR}/pipeline_debug_bench.cc DEPS qv_httpapi)
