# The fuzz build (ZELVANO_FUZZ=ON): clang only. Every library is built with the fuzzer's coverage
# instrumentation and with the address and undefined-behaviour sanitizers, an undefined-behaviour
# report ending the run; the targets in fuzz/ link libFuzzer.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZELVANO_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
