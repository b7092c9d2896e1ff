qv_bench(diskcache_bench diskcache_bench.cc DEPS qv_diskcache)
