# The libFuzzer build: a tree of its own (see the Makefile's fuzz-build),
# configured with clang and QUILLORY_BUILD_FUZZ=ON. Every object of this tree
# carries the fuzzer's coverage hooks, AddressSanitizer and
# UndefinedBehaviorSanitizer; only the libraries the fuzz targets link are
# ever built here.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "QUILLORY_BUILD_FUZZ needs clang (e.g. -DCMAKE_CXX_COMPILER=clang++-19)")
endif()
# Undefined behaviour stops the run like a memory error, so the fuzzer keeps
# the input that caused it.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
enable_testing()
