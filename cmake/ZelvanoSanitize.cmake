# ZELVANO_SANITIZE: every target is compiled and linked with the sanitizers it names, "address;undefined"
# (an undefined-behaviour report ends the run as an address report does) or "thread". The system's
# libraries we link stay uninstrumented.
if(NOT ZELVANO_SANITIZE STREQUAL "address;undefined" AND NOT ZELVANO_SANITIZE STREQUAL "thread")
  message(FATAL_ERROR "ZELVANO_SANITIZE=\"${ZELVANO_SANITIZE}\": use \"address;undefined\" or \"thread\"")
endif()
if(ZELVANO_FUZZ)
  message(FATAL_ERROR "ZELVANO_FUZZ brings its own sanitizers; leave ZELVANO_SANITIZE empty")
endif()
list(JOIN ZELVANO_SANITIZE "," zelvano_sanitizers)
add_compile_options(-fsanitize=${zelvano_sanitizers} -fno-omit-frame-pointer)
if(ZELVANO_SANITIZE STREQUAL "address;undefined")
  add_compile_options(-fno-sanitize-recover=undefined)
endif()
add_link_options(-fsanitize=${zelvano_sanitizers})
