qv_bench(hostobject_bench ${CMAKE_CURRENT_SOURCE_DIR}/hostobject_bench.cc DEPS qv_inputs_hostobject)
