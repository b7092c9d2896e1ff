qv_bench(user_agent_bench ${CMAKE_CURRENT_SOURCE_DIR}/user_agent_bench.cc DEPS qv_textproc)
