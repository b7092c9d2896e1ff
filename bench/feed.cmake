qv_bench(feed_bench ${CMAKE_CURRENT_SOURCE_DIR}/feed_bench.cc DEPS qv_feed qv_filter)
