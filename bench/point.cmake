qv_bench(point_bench ${CMAKE_CURRENT_SOURCE_DIR}/point_bench.cc DEPS qv_point qv_proto)
