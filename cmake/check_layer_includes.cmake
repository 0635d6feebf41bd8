# Checks that each layer of src/ includes only from itself and the layers below it:
#
#   platform <- volume <- index <- search <- ui, cli
#
# and that neither search nor ui reaches the volume reader (volume/ntfs_volume.h), directly or
# through the headers it includes. Run as: cmake -DSOURCE_DIR=<src> -P check_layer_includes.cmake
# Fails (FATAL_ERROR) with every offending line listed.

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layer_includes: SOURCE_DIR is not set")
endif()

set(allowed_platform platform)
set(allowed_volume platform volume)
set(allowed_index platform volume index)
set(allowed_search platform volume index search)
set(allowed_ui platform volume index search ui)
set(allowed_cli platform volume index search cli)
# Files that these layers must not reach, even through other headers.
set(volume_reader volume/ntfs_volume.h)
set(sealed_layers search ui)

set(problems "")

# The project headers that `file` (relative to SOURCE_DIR) includes, as relative paths.
function(project_includes file out)
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(found "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" path "${line}")
    list(APPEND found "${path}")
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

foreach(layer platform volume index search ui cli)
  file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${layer}/*.h"
       "${SOURCE_DIR}/${layer}/*.cpp")
  foreach(file IN LISTS files)
    project_includes("${file}" includes)
    foreach(path IN LISTS includes)
      if(NOT path MATCHES "/")
        continue()  # a header beside the file, or a generated one
      endif()
      string(REGEX MATCH "^[^/]+" top "${path}")
      if(NOT top IN_LIST allowed_${layer})
        string(APPEND problems "\n  ${file}: #include \"${path}\" (${layer} may include only: ${allowed_${layer}})")
      endif()
    endforeach()

    if(layer IN_LIST sealed_layers)
      # Follow the project headers it includes, breadth first.
      set(seen "")
      set(queue "${includes}")
      while(queue)
        list(POP_FRONT queue path)
        if(path IN_LIST seen OR NOT EXISTS "${SOURCE_DIR}/${path}")
          continue()
        endif()
        list(APPEND seen "${path}")
        if(path STREQUAL "${volume_reader}")
          string(APPEND problems "\n  ${file}: reaches \"${volume_reader}\" (${layer} must not)")
          break()
        endif()
        project_includes("${path}" more)
        list(APPEND queue ${more})
      endwhile()
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "Includes that cross the layers:${problems}")
endif()
