qv_bench(scripthost_window_bench ${CMAKE_CURRENT_SOURCE_DIR}/scripthost_window_bench.cc
         DEPS qv_scripthost)
