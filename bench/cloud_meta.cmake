qv_bench(cloud_meta_bench ${CMAKE_CURRENT_SOURCE_DIR}/cloud_meta_bench.cc
  DEPS qv_inputs_hostobject_cloud qv_net_testing)
