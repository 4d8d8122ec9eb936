# The USB-disk enumeration benchmark; it builds its fake sysfs with the tests' helpers.
add_executable(quorvex_discovery_bench ${CMAKE_CURRENT_LIST_DIR}/discovery_bench.cpp)
target_link_libraries(quorvex_discovery_bench PRIVATE quorvex_platform_linux)
