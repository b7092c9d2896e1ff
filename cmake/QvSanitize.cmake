# Instrumented builds, one kind per build directory:
#   -DQV_SANITIZE=ON      AddressSanitizer and UndefinedBehaviorSanitizer
#   -DQV_SANITIZE=thread  ThreadSanitizer (scripts/tsan.sh builds the tests that need it)
#   -DQV_FUZZ=ON          libFuzzer targets under fuzz/, with ASan and UBSan (Clang only)
if(QV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QV_FUZZ needs Clang: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  if(QV_SANITIZE)
    message(FATAL_ERROR "QV_FUZZ brings its own sanitizers: leave QV_SANITIZE off")
  endif()
  # Clang 14 cannot build libstdc++'s <source_location>; see fuzz/compat.
  include_directories(BEFORE SYSTEM ${PROJECT_SOURCE_DIR}/fuzz/compat)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(QV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(QV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
