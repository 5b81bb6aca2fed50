find_package(GTest REQUIRED)
include(GoogleTest)

# vmd_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2)
# One GoogleTest program; each of its tests becomes a CTest test.
function(vmd_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# vmd_add_tests_here(LIBS lib1 lib2)
# Each *_test.cpp in the calling folder becomes its own test program,
# named <folder>_<file stem>, so one unit's tests build and run alone.
function(vmd_add_tests_here)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  get_filename_component(area ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src IN LISTS test_sources)
    get_filename_component(stem ${src} NAME_WE)
    vmd_add_test(${area}_${stem} SOURCES ${src} LIBS ${ARG_LIBS})
  endforeach()
endfunction()
