qv_bench(remote_write_bench ${CMAKE_CURRENT_SOURCE_DIR}/remote_write_bench.cc DEPS qv_inputs_promremote qv::snappy)
