qv_bench(lineproto_bench ${CMAKE_CURRENT_SOURCE_DIR}/lineproto_bench.cc DEPS qv_lineproto)
