qv_bench(scripthost_point_bench ${CMAKE_CURRENT_SOURCE_DIR}/scripthost_point_bench.cc
         DEPS qv_scripthost)
