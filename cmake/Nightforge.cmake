# Helpers shared by every subsystem's CMakeLists.

# nf_subsystem(NAME [PATTERN glob] [LINKS libs...] [EXCLUDE files...] [HOST_LIBS libs...]
#              [LIB_FILES files...] [NO_LIB_FILES files...] [LIBS libs...])
# One static library per subsystem from every .cpp of the current directory
# (or those matching PATTERN, for a library that shares its folder).
# LINKS are the engine libraries it calls: those below it, and the few it
# still calls upward, each named where it is declared. EXCLUDE files belong
# to programs, not the library. HOST_LIBS are linked on the host only.
# LIB_FILES call the third-party libraries LIBS, which the portable build has
# only with NF_PORTABLE_LIBS (cross-built by tools/ppc_libs.sh); without them
# NO_LIB_FILES stand in.
function(nf_subsystem name)
  cmake_parse_arguments(NF "" "PATTERN" "LINKS;EXCLUDE;HOST_LIBS;LIB_FILES;NO_LIB_FILES;LIBS" ${ARGN})
  if(NOT NF_PATTERN)
    set(NF_PATTERN *.cpp)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${NF_PATTERN})
  foreach(f IN LISTS NF_EXCLUDE NF_LIB_FILES NF_NO_LIB_FILES)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  if(NF_HAS_LIBS)
    set(chosen ${NF_LIB_FILES})
  else()
    set(chosen ${NF_NO_LIB_FILES})
  endif()
  foreach(f IN LISTS chosen)
    list(APPEND srcs ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/engine)
    target_link_libraries(${name} PUBLIC ${NF_LINKS})
    if(NOT NF_PORTABLE_ONLY)
      target_link_libraries(${name} PUBLIC ${NF_HOST_LIBS})
    endif()
    if(NF_HAS_LIBS)
      target_link_libraries(${name} PUBLIC ${NF_LIBS})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/engine)
    target_link_libraries(${name} INTERFACE ${NF_LINKS})
  endif()
endfunction()

# The host build always has the third-party libraries; the portable build
# only with NF_PORTABLE_LIBS.
if(NOT NF_PORTABLE_ONLY OR NF_PORTABLE_LIBS)
  set(NF_HAS_LIBS ON)
else()
  set(NF_HAS_LIBS OFF)
endif()

# A new NF_PPC_ROOT (its inputs changed) leaves the libraries and flags found
# in the old one in the cache: forget them, and what pkg-config answered, so
# that they are looked up again.
if(DEFINED CACHE{NF_PPC_ROOT_SEARCHED} AND NOT "$CACHE{NF_PPC_ROOT_SEARCHED}" STREQUAL "${NF_PPC_ROOT}")
  get_cmake_property(cached CACHE_VARIABLES)
  foreach(v IN LISTS cached)
    string(FIND "$CACHE{${v}}" "$CACHE{NF_PPC_ROOT_SEARCHED}/" at)
    if(NOT at EQUAL -1 OR v MATCHES "^__pkg_config_checked_")
      unset(${v} CACHE)
    endif()
  endforeach()
endif()
set(NF_PPC_ROOT_SEARCHED "${NF_PPC_ROOT}" CACHE INTERNAL "")

# nf_test(NAME SOURCES... LIBS ... [WINDOW] [LOCK name] [ENVIRONMENT VAR=value...]):
# one GoogleTest executable, tests discovered. ENVIRONMENT (host builds) runs
# the program through env(1) with those settings, for listing and for every
# test. WINDOW tests open windows: each runs on an X display of its own
# (tests/support/own_display.sh), so they run side by side. Tests with the
# same LOCK never run at the same time; LOCK x_display is taken as WINDOW.
function(nf_test name)
  cmake_parse_arguments(NF "WINDOW" "LOCK" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NF_LOCK STREQUAL "x_display")
    set(NF_WINDOW ON)
    set(NF_LOCK)
  endif()
  add_executable(${name} ${NF_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/qemu_ppc_fpscr.cpp)
  target_link_libraries(${name} PRIVATE ${NF_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/engine ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE NF_SOURCE_DIR="${PROJECT_SOURCE_DIR}" NF_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(environment "SDL_VIDEODRIVER=dummy")
  # Window tests run without a named audio driver, as they were written:
  # with SDL's dummy audio open, the menu test's in-process frames draw black.
  if(NOT NF_WINDOW)
    list(APPEND environment "SDL_AUDIODRIVER=dummy")
  endif()
  # Leaks fail the sanitizer build's tests whatever the caller's settings.
  if(NF_SANITIZE)
    list(APPEND environment "ASAN_OPTIONS=detect_leaks=1")
  endif()
  # The settings go through env(1) in front of the program (and of the
  # emulator): a test property can carry only one of them, as the discovered
  # tests split the list.
  set(launcher)
  if(NF_WINDOW AND NOT CMAKE_CROSSCOMPILING)
    list(APPEND launcher ${PROJECT_SOURCE_DIR}/tests/support/own_display.sh)
  endif()
  list(APPEND launcher env ${environment})
  if(NF_ENVIRONMENT AND NOT CMAKE_CROSSCOMPILING)
    list(APPEND launcher ${NF_ENVIRONMENT})
  endif()
  if(CMAKE_CROSSCOMPILING)
    list(APPEND launcher ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  set(extra)
  if(NF_LOCK)
    list(APPEND extra RESOURCE_LOCK ${NF_LOCK})
  endif()
  # ctest -L window selects them.
  if(NF_WINDOW)
    list(APPEND extra LABELS window)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES ${extra})
endfunction()

# nf_engine_program_test(TARGET): the test program starts minigl-engine as a
# child process on the built sample game, through the path NF_ENGINE_PROGRAM
# (in a cross build a script that runs it under the emulator). A build
# without the program leaves NF_ENGINE_PROGRAM undefined.
function(nf_engine_program_test target)
  if(NOT TARGET minigl-engine)
    return()
  endif()
  get_property(program GLOBAL PROPERTY NF_ENGINE_PROGRAM)
  target_compile_definitions(${target} PRIVATE NF_ENGINE_PROGRAM="${program}")
  add_dependencies(${target} minigl-engine sample_progs sample_maps)
endfunction()
