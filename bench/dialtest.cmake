qv_bench(dialtest_bench ${CMAKE_CURRENT_SOURCE_DIR}/dialtest_bench.cc DEPS qv_dialtest)
