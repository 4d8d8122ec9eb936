# The Windows suites: googletest built from Debian's sources with the cross compiler (its
# package files are the host's), and every test run under Wine after a start-up fixture.
set(QUORVEX_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "googletest's sources, built for the target")
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${QUORVEX_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(library gtest gtest_main gmock gmock_main)
  # Not our code: its own warnings are no errors of ours.
  target_compile_options(${library} PRIVATE -w)
  set_target_properties(${library} PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
  if(NOT TARGET GTest::${library})
    add_library(GTest::${library} ALIAS ${library})
  endif()
endforeach()

# Wine's helper processes inherit each test's output pipe and hold every test up about
# 2.5 s unless a wineserver and the prefix are running already: one fixture starts them
# (output to /dev/null) before the first test, and each test requires it.
add_test(NAME wine_start COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --start)
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine)
set(QUORVEX_WINE_TEST_PROPERTIES FIXTURES_REQUIRED wine)
