qv_bench(scripthost_run_bench ${CMAKE_CURRENT_SOURCE_DIR}/scripthost_run_bench.cc
         DEPS qv_scripthost)
