qv_bench(aggregate_bench ${CMAKE_CURRENT_SOURCE_DIR}/aggregate_bench.cc DEPS qv_feed_aggregate)
