# Fails when a file of one floor of the engine includes a header the floor
# may not: each floor reaches the subsystems above it only through its hook
# tables. Run as:
#   cmake -DFLOOR=<name> -DDIR=<folder> [-DPREFIX=<file-name prefix>]
#         -DALLOWED=<regular expression of the quoted paths it may include>
#         -P floor_includes.cmake
# Only the folder's own files count (those starting with PREFIX), not its
# subfolders: an upper floor may live in one.
file(GLOB files ${DIR}/${PREFIX}*.cpp ${DIR}/${PREFIX}*.h)
if(NOT files)
  message(FATAL_ERROR "${FLOOR}: no files ${PREFIX}* in ${DIR}")
endif()
set(found "")
foreach(f IN LISTS files)
  file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX MATCH "\"[^\"]*\"" quoted "${line}")
    if(NOT quoted MATCHES "^\"(${ALLOWED})\"$")
      get_filename_component(name ${f} NAME)
      string(APPEND found "\n  ${name}: ${line}")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "${FLOOR} includes outside its floor:${found}")
endif()
list(LENGTH files count)
message(STATUS "${FLOOR}: ${count} files include only ${ALLOWED}")
