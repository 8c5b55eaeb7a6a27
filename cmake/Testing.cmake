if(LV_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)

  # One precompiled header for every test binary: compiling GoogleTest's
  # headers once per binary costs more than most tests themselves.
  # Written only when its text changes, so a new configure rebuilds nothing.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/lv_test_pch.cpp CONTENT "// precompiled header host\n")
  add_library(lv_test_pch OBJECT ${CMAKE_BINARY_DIR}/lv_test_pch.cpp)
  target_link_libraries(lv_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_compile_definitions(lv_test_pch PRIVATE LV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" LV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_precompile_headers(lv_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> <string> <vector>)
endif()

# lv_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [SERIAL])
# One GoogleTest binary; every test case becomes its own CTest entry, so
# `ctest -j` spreads them over the cores. SERIAL tests share one lock (they
# use fixed resources such as port 8081).
function(lv_add_test name)
  cmake_parse_arguments(T "SERIAL" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE LV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" LV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_precompile_headers(${name} REUSE_FROM lv_test_pch)
  if(T_SERIAL)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES RESOURCE_LOCK port8081 TIMEOUT 300)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
