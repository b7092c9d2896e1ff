# Control-application actions over a loopback websocket: decode, dispatch,
# reply.
qv_bench(zcx_bench ${CMAKE_CURRENT_SOURCE_DIR}/zcx_bench.cc DEPS qv_zcx qv_zcx_testing qv_base)
