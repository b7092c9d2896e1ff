# qv_module(<name> [DEPS targets...] [TEST_DEPS targets...])
#
# Builds the static library qv_<name> from every *.cc in the calling folder
# except *_test.cc, and, when there are tests, the test program qv_<name>_test
# whose cases CTest lists one by one (label <name>).
function(qv_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  add_library(qv_${name} STATIC ${srcs})
  target_include_directories(qv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src
                                                ${PROJECT_BINARY_DIR}/src)
  target_link_libraries(qv_${name} PUBLIC ${M_DEPS})
  if(tests)
    add_executable(qv_${name}_test ${tests})
    target_link_libraries(qv_${name}_test PRIVATE qv_${name} ${M_TEST_DEPS}
                                                  GTest::gmock GTest::gtest_main)
    gtest_discover_tests(qv_${name}_test DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                         PROPERTIES LABELS ${name} ENVIRONMENT
                         "QV_BUILD_DIR=${PROJECT_BINARY_DIR};QV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()

# qv_program(<name> SOURCES... DEPS targets...): an executable that links
# fully statically when QV_STATIC is on.
function(qv_program name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${M_SOURCES})
  target_link_libraries(${name} PRIVATE ${M_DEPS})
  if(QV_STATIC)
    target_link_options(${name} PRIVATE -static)
  endif()
endfunction()
