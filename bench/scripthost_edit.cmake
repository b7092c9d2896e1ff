qv_bench(scripthost_edit_bench ${CMAKE_CURRENT_SOURCE_DIR}/scripthost_edit_bench.cc
         DEPS qv_scripthost)
