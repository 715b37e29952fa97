# The standard headers almost every source reaches (the async runtime alone brings <chrono>, which
# in C++23 brings the whole of iostreams): parsed once into a precompiled header shared by the targets
# instead of once per source. <cmath> (two units in three, a fifth of a second each) and
# <unordered_set> (one in four, a tenth) cost the units that do not reach them next to nothing.
set(ONDREL_PRECOMPILED_STD_HEADERS
    <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <coroutine> <cstddef>
    <cstdint> <deque> <exception> <expected> <filesystem> <fstream> <functional> <future> <limits>
    <map> <memory> <mutex> <optional> <set> <span> <sstream> <stdexcept> <string> <string_view>
    <system_error> <thread> <unordered_map> <unordered_set> <utility> <variant> <vector>)

# ondrel_precompile_headers(<target> [headers ...]): the standard headers above and the given
# ones. No header of the project goes in: it would put its names in scope of every source of the
# target, where a source's own file-local names then become ambiguous.
function(ondrel_precompile_headers target)
  target_precompile_headers(${target} PRIVATE ${ONDREL_PRECOMPILED_STD_HEADERS} ${ARGN})
  ondrel_pch_options(${target})
endfunction()

# Clang refuses a precompiled header built with other language options. Thread support is the one
# that otherwise differs: it comes with the system libraries' flags (glib's brings -pthread) to the
# targets that reach them, so every target that shares a header states it.
function(ondrel_pch_options target)
  target_compile_options(${target} PRIVATE -pthread)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # A precompiled header that records its inputs' times never matches in the cache after a
    # fresh clone; ccache compares the inputs' contents instead.
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()

# Two precompiled headers built once and shared: one for the libraries, one for the test sources
# (whose optimisation differs, which a precompiled header records), and each of them again with the
# view layer's hosting header. Building one per target cost more than a tenth of a cold build. A
# target that adds definitions of its own may still use them: only definitions the header was
# built with must agree.
function(ondrel_add_shared_precompiled_headers)
  set(stub "${PROJECT_BINARY_DIR}/ondrel_pch_stub.cpp")
  if(NOT EXISTS "${stub}")
    file(WRITE "${stub}" "// The owner of a shared precompiled header; it compiles to nothing.\n")
  endif()
  add_library(ondrel_pch_libraries STATIC "${stub}")
  ondrel_precompile_headers(ondrel_pch_libraries)
  # The same with the view layer's hosting header, for the targets whose units reach it.
  add_library(ondrel_pch_view_libraries STATIC "${stub}")
  target_include_directories(ondrel_pch_view_libraries PRIVATE "${PROJECT_SOURCE_DIR}/src")
  ondrel_precompile_headers(ondrel_pch_view_libraries ${ONDREL_PRECOMPILED_VIEW_HEADERS})
  if(ONDREL_BUILD_TESTS)
    add_library(ondrel_pch_tests STATIC "${stub}")
    target_link_libraries(ondrel_pch_tests PRIVATE GTest::gmock GTest::gtest)
    ondrel_precompile_headers(ondrel_pch_tests <gtest/gtest.h> <gmock/gmock.h>)
    ondrel_test_optimization(ondrel_pch_tests)
    add_library(ondrel_pch_view_tests STATIC "${stub}")
    target_include_directories(ondrel_pch_view_tests PRIVATE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(ondrel_pch_view_tests PRIVATE GTest::gmock GTest::gtest)
    ondrel_precompile_headers(ondrel_pch_view_tests <gtest/gtest.h> <gmock/gmock.h>
                              ${ONDREL_PRECOMPILED_VIEW_HEADERS})
    ondrel_test_optimization(ondrel_pch_view_tests)
  endif()
endfunction()

# The view layer's hosting header: with what it includes (the node tree, views, layout, the
# environment: some two hundred headers of the project) about two seconds of parsing in each of
# the forty-odd units above the view layer that reach it, most of them in targets of one or two
# units, too few to pay for a precompiled header of their own. Its names are then in scope of
# every source of a target that takes it (ondrel_library's PRECOMPILE_VIEWS), as PRECOMPILE's are.
set(ONDREL_PRECOMPILED_VIEW_HEADERS "${PROJECT_SOURCE_DIR}/src/ui/HostingView.h")

# ondrel_reuse_precompiled_headers(<target> libraries|tests|view_libraries|view_tests)
function(ondrel_reuse_precompiled_headers target kind)
  target_precompile_headers(${target} REUSE_FROM ondrel_pch_${kind})
  ondrel_pch_options(${target})
endfunction()


# The test sources themselves: most of their compile time went into optimising code that runs once
# (test bodies, fixtures, the matchers' templates), while the libraries they test keep the build
# type's optimisation. Empty: the build type's flags for the tests too.
set(ONDREL_TEST_CXX_FLAGS "-O0" CACHE STRING "Optimisation flags of the test sources (not of the libraries they test)")

# How many sources of one target compile as one unit. A file's file-local names must then differ
# from those of the other files of its library (docs/architecture.md, "Compile time"). Named anew
# whenever a default changes (four to eight, then sixteen for the tests), so that a build folder
# configured before takes the new default too and shows a clash there rather than first in CI.
unset(ONDREL_TEST_UNITY_BATCH CACHE)
unset(ONDREL_LIBRARY_UNITY_BATCH CACHE)
unset(ONDREL_UNITY_BATCH_TESTS CACHE)
set(ONDREL_UNITY_BATCH_TEST_SOURCES "16" CACHE STRING "How many test sources a test target compiles as one (1: each on its own)")
set(ONDREL_UNITY_BATCH_LIBRARIES "8" CACHE STRING "How many sources a library compiles as one (1: each on its own)")

# ondrel_test_optimization(<target>): the test sources' flags above.
function(ondrel_test_optimization target)
  if(ONDREL_TEST_CXX_FLAGS)
    separate_arguments(flags NATIVE_COMMAND "${ONDREL_TEST_CXX_FLAGS}")
    target_compile_options(${target} PRIVATE ${flags})
  endif()
endfunction()

# ondrel_library(<name> [SOURCE_DIRS ...] [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...]
#                [RESOURCE_LOCK ...] [PRECOMPILE ...] [TEST_PRECOMPILE ...]
#                [PRECOMPILE_VIEWS] [TEST_PRECOMPILE_VIEWS])
# Builds every .cpp of the calling folder (not sub-folders, except those named in SOURCE_DIRS,
# which belong to the same library) into one static library, and every *_test.cpp into one test
# executable registered with CTest. A folder with no sources yet becomes an
# interface library so that dependants can already name it.
# PRECOMPILE and TEST_PRECOMPILE name headers of the project (relative to src/) that nearly every
# source of the library, or of its tests, includes and that take seconds to parse (the
# coordinator's header reaches most of the program): the target then gets a precompiled header of
# its own, the standard headers and those, instead of the shared one. Their names are then in scope
# of every source of the target, as in a unity unit already.
# PRECOMPILE_VIEWS and TEST_PRECOMPILE_VIEWS: the library's units (or its tests') nearly all reach
# the view layer's hosting header; they share the precompiled header that holds it (see
# ONDREL_PRECOMPILED_VIEW_HEADERS). A unit that does not reach it pays more than half a second
# for loading the larger header, so a target whose units mostly do not leaves the flag out.
function(ondrel_library name)
  cmake_parse_arguments(ARG "PRECOMPILE_VIEWS;TEST_PRECOMPILE_VIEWS" ""
    "SOURCE_DIRS;DEPS;PRIVATE_DEPS;TEST_DEPS;RESOURCE_LOCK;PRECOMPILE;TEST_PRECOMPILE" ${ARGN})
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
    if(ARG_PRECOMPILE)
      list(TRANSFORM ARG_PRECOMPILE PREPEND "${PROJECT_SOURCE_DIR}/src/" REGEX "^[^<]")
      ondrel_precompile_headers(${name} ${ARG_PRECOMPILE})
    elseif(ARG_PRECOMPILE_VIEWS)
      ondrel_reuse_precompiled_headers(${name} view_libraries)
    else()
      ondrel_reuse_precompiled_headers(${name} libraries)
    endif()
    if(ONDREL_UNITY_BATCH_LIBRARIES GREATER 1)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                            UNITY_BUILD_BATCH_SIZE ${ONDREL_UNITY_BATCH_LIBRARIES})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(ONDREL_BUILD_TESTS AND tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_PRIVATE_DEPS} ${ARG_TEST_DEPS}
                          GTest::gmock ondrel_test_main)
    ondrel_test_optimization(${name}_tests)
    if(ONDREL_UNITY_BATCH_TEST_SOURCES GREATER 1)
      set_target_properties(${name}_tests PROPERTIES UNITY_BUILD ON
                            UNITY_BUILD_BATCH_SIZE ${ONDREL_UNITY_BATCH_TEST_SOURCES})
    endif()
    if(ARG_TEST_PRECOMPILE)
      list(TRANSFORM ARG_TEST_PRECOMPILE PREPEND "${PROJECT_SOURCE_DIR}/src/" REGEX "^[^<]")
      ondrel_precompile_headers(${name}_tests <gtest/gtest.h> <gmock/gmock.h> ${ARG_TEST_PRECOMPILE})
    elseif(ARG_TEST_PRECOMPILE_VIEWS)
      ondrel_reuse_precompiled_headers(${name}_tests view_tests)
    else()
      ondrel_reuse_precompiled_headers(${name}_tests tests)
    endif()
    # A test that names no files of its own writes under its process's own home (made by the
    # test main), never into the home folder of whoever runs the suite.
    set(props)
    if(ARG_RESOURCE_LOCK)
      set(props PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
    endif()
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" ${props})
  endif()
endfunction()

# ondrel_library_soname(<variable> <library name> [directories ...]): the file name under which the
# dynamic loader finds the system library (its SONAME, "libheif.so.1"), for a library the
# program opens itself on first use instead of linking it.
function(ondrel_library_soname variable name)
  find_library(library_file NAMES ${name} HINTS ${ARGN} NO_CACHE REQUIRED)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${library_file}" OUTPUT_VARIABLE headers
                  RESULT_VARIABLE status)
  if(status EQUAL 0 AND headers MATCHES "SONAME +([^\n ]+)")
    set(${variable} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    message(FATAL_ERROR "Cannot read the SONAME of ${library_file}")
  endif()
endfunction()
