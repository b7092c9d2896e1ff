qv_bench(metrics_bench ${CMAKE_CURRENT_SOURCE_DIR}/metrics_bench.cc DEPS qv_metrics)
