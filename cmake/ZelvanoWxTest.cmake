# zelvano_add_wx_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable whose main starts wxWidgets first (needs a display: ctest runs under
# xvfb-run), its tests labelled window. An assertion of wx fails the running test instead of opening a
# dialog.
function(zelvano_add_wx_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} wx_test_main GTest::gmock GTest::gtest)
  zelvano_discover_tests(${name} LABEL window PROPERTIES ENVIRONMENT NO_AT_BRIDGE=1)
endfunction()
