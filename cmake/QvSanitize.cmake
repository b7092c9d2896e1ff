# Instrumented builds, one kind per build directory:
#   -DQV_SANITIZE=ON      AddressSanitizer and UndefinedBehaviorSanitizer
#   -DQV_SANITIZE=thread  ThreadSanitizer (scripts/tsan.sh builds the tests that need it)
#   -DQV_FUZZ=ON          libFuzzer targets under fuzz/, with ASan and UBSan (Clang only)
# With Clang, the ASan+UBSan build links the libFuzzer targets too: the
# libraries they fuzz get coverage instrumentation there (fuzz/CMakeLists.txt),
# so CI compiles them once for the tests and the fuzzing.
set(QV_FUZZ_TARGETS OFF)
if(QV_FUZZ)
  set(QV_FUZZ_TARGETS ON)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QV_FUZZ needs Clang: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  if(QV_SANITIZE)
    message(FATAL_ERROR "QV_FUZZ brings its own sanitizers: leave QV_SANITIZE off")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(QV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(QV_SANITIZE)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(QV_FUZZ_TARGETS ON)
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
