# Sourced by the scripts whose builds use Clang: the sanitizer, ThreadSanitizer
# and fuzz builds. Under the sanitizers Clang compiles the Boost.Beast units
# about 2.5 times faster than GCC; the released programs stay with GCC.
# shellcheck shell=bash
# shellcheck disable=SC2034  # read by the scripts that source this file
CLANG_CMAKE_FLAGS=(-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16)
