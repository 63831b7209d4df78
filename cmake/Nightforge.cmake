# Helpers shared by every subsystem's CMakeLists.

# nf_subsystem(NAME [LINKS libs...] [HOST_ONLY files...] [PORTABLE_FILES files...]
#              [EXCLUDE files...] [HOST_LIBS libs...])
# One static library per subsystem from every .cpp of the current directory.
# LINKS are the engine libraries it calls: those below it, and the few it
# still calls upward, each named where it is declared. HOST_ONLY files need
# third-party packages and are left out of the portable (PowerPC) build;
# PORTABLE_FILES stand in for them there; EXCLUDE files belong to programs,
# not the library. HOST_LIBS are linked on the host only.
function(nf_subsystem name)
  cmake_parse_arguments(NF "" "" "LINKS;HOST_ONLY;PORTABLE_FILES;EXCLUDE;HOST_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(f IN LISTS NF_EXCLUDE NF_HOST_ONLY NF_PORTABLE_FILES)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  if(NF_PORTABLE_ONLY)
    foreach(f IN LISTS NF_PORTABLE_FILES)
      list(APPEND srcs ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endforeach()
  else()
    foreach(f IN LISTS NF_HOST_ONLY)
      list(APPEND srcs ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endforeach()
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/engine)
    target_link_libraries(${name} PUBLIC ${NF_LINKS})
    if(NOT NF_PORTABLE_ONLY)
      target_link_libraries(${name} PUBLIC ${NF_HOST_LIBS})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/engine)
    target_link_libraries(${name} INTERFACE ${NF_LINKS})
  endif()
endfunction()

# nf_test(NAME SOURCES... LIBS ...): one GoogleTest executable, tests discovered.
function(nf_test name)
  cmake_parse_arguments(NF "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${NF_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/qemu_ppc_fpscr.cpp)
  target_link_libraries(${name} PRIVATE ${NF_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/engine ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE NF_SOURCE_DIR="${PROJECT_SOURCE_DIR}" NF_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy")
endfunction()
