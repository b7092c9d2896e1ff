qv_bench(tail_sampling_bench ${CMAKE_CURRENT_SOURCE_DIR}/tail_sampling_bench.cc
         DEPS qv_feed_aggr qv_net_testing)
