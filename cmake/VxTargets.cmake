# Source sets are globbed so that each unit is just a header and a source
# dropped into its folder.

# vx_static_library(<name> SOURCES <globs...> [EXCLUDE <regex>] [DEPS <targets...>])
function(vx_static_library name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "SOURCES;DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${ARG_SOURCES})
  if(ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vx_test_suite(<name> DIR <folder> DEPS <targets...>): one test binary per folder,
# with the tests of the system's own halves from its posix/ or win/ subfolder.
function(vx_test_suite name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.test.cpp ${ARG_DIR}/${VX_PLATFORM_DIR}/*.test.cpp)
  # Suites this system runs elsewhere (set in tests/CMakeLists.txt).
  if(VX_TESTS_ELSEWHERE)
    list(FILTER srcs EXCLUDE REGEX "${VX_TESTS_ELSEWHERE}")
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vxtestsupport GTest::gmock GTest::gtest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()
