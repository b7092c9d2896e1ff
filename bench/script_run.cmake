qv_bench(script_run_bench ${CMAKE_CURRENT_SOURCE_DIR}/script_run_bench.cc DEPS qv_script)
