# Every test carries one CTest label, the most demanding of what it needs, so that a run can pick them
# (ctest -L unit):
#   unit       one process, loopback sockets at most
#   process    starts processes: forked children or programs of ours
#   namespace  creates network namespaces (needs root); may start processes as well
#   window     needs a display (wxWidgets, the desktop); may do all of the above

# zelvano_discover_tests(<name> LABEL <label> [LABEL_FOR <label> <patterns...>] [PROPERTIES <properties...>])
# Registers the GoogleTest executable <name> with CTest test by test. Its tests carry LABEL, those that
# match one of the GoogleTest filter patterns of LABEL_FOR (Suite.* or Suite.Test) carry that label.
function(zelvano_discover_tests name)
  cmake_parse_arguments(ARG "" "LABEL" "LABEL_FOR;PROPERTIES" ${ARGN})
  # Discovery and the tests run instrumented code in the sanitizer builds, three times slower or more.
  if(ZELVANO_SANITIZE)
    set(common DISCOVERY_TIMEOUT 180)
    set(timeout 900)
  else()
    set(common DISCOVERY_TIMEOUT 60)
    set(timeout 300)
  endif()
  if(NOT ARG_LABEL_FOR)
    gtest_discover_tests(${name} ${common} PROPERTIES TIMEOUT ${timeout} LABELS ${ARG_LABEL} ${ARG_PROPERTIES})
    return()
  endif()
  list(POP_FRONT ARG_LABEL_FOR other_label)
  list(JOIN ARG_LABEL_FOR ":" patterns)
  gtest_discover_tests(${name} ${common} TEST_FILTER "-${patterns}"
                       PROPERTIES TIMEOUT ${timeout} LABELS ${ARG_LABEL} ${ARG_PROPERTIES})
  gtest_discover_tests(${name} ${common} TEST_FILTER "${patterns}"
                       PROPERTIES TIMEOUT ${timeout} LABELS ${other_label} ${ARG_PROPERTIES})
endfunction()

# zelvano_add_test(<name> SOURCES <files...> LIBS <targets...> [LABEL <label>] [LABEL_FOR <label> <patterns...>])
# One GoogleTest executable; its tests are labelled unit unless LABEL or LABEL_FOR say otherwise.
function(zelvano_add_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS;LABEL_FOR" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} test_support GTest::gmock GTest::gtest)
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(ARG_LABEL_FOR)
    zelvano_discover_tests(${name} LABEL ${ARG_LABEL} LABEL_FOR ${ARG_LABEL_FOR})
  else()
    zelvano_discover_tests(${name} LABEL ${ARG_LABEL})
  endif()
endfunction()
