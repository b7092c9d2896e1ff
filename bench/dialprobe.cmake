qv_bench(dialprobe_bench ${CMAKE_CURRENT_SOURCE_DIR}/dialprobe_bench.cc DEPS qv_dialtest)
