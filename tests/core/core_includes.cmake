# Fails when a file of the engine core includes a header of another engine
# folder: the core reaches the subsystems above it only through its hooks.
# Run as: cmake -DCORE_DIR=<engine/core> -P core_includes.cmake
file(GLOB files ${CORE_DIR}/*.cpp ${CORE_DIR}/*.h)
set(found "")
foreach(f IN LISTS files)
  file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "\"core/[^\"/]+\"")
      get_filename_component(name ${f} NAME)
      string(APPEND found "\n  ${name}: ${line}")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "engine/core includes outside the core:${found}")
endif()
list(LENGTH files count)
message(STATUS "engine/core: ${count} files include only the core")
