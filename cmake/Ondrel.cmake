# ondrel_library(<name> [SOURCE_DIRS ...] [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...]
#                [RESOURCE_LOCK ...])
# Builds every .cpp of the calling folder (not sub-folders, except those named in SOURCE_DIRS,
# which belong to the same library) into one static library, and every *_test.cpp into one test
# executable registered with CTest. A folder with no sources yet becomes an
# interface library so that dependants can already name it.
function(ondrel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCE_DIRS;DEPS;PRIVATE_DEPS;TEST_DEPS;RESOURCE_LOCK" ${ARGN})
  set(globs "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(dir IN LISTS ARG_SOURCE_DIRS)
    list(APPEND globs "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
  endforeach()
  file(GLOB all_sources CONFIGURE_DEPENDS ${globs})
  set(sources ${all_sources})
  set(tests ${all_sources})
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(ONDREL_BUILD_TESTS AND tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_PRIVATE_DEPS} ${ARG_TEST_DEPS}
                          GTest::gmock GTest::gtest_main)
    target_precompile_headers(${name}_tests PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # A precompiled header that records its inputs' times never matches in the cache after a
      # fresh clone; ccache compares the inputs' contents instead.
      target_compile_options(${name}_tests PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    endif()
    # A test that forgets to name its own files writes under the build tree, never into the
    # home folder of whoever runs the suite.
    set(props PROPERTIES ENVIRONMENT "ONDREL_HOME=${PROJECT_BINARY_DIR}/test-home")
    if(ARG_RESOURCE_LOCK)
      list(APPEND props RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
    endif()
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" ${props})
  endif()
endfunction()
