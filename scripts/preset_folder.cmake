# Prints the build folder of a configure preset, as CMakePresets.json names
# it, for the scripts that keep files of their own beside a build:
#   cmake -DPRESET=windows -P scripts/preset_folder.cmake
get_filename_component(source "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
file(READ "${source}/CMakePresets.json" presets)
string(JSON count LENGTH "${presets}" configurePresets)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON name GET "${presets}" configurePresets ${index} name)
  if(name STREQUAL PRESET)
    # Each preset names its folder itself rather than inheriting it.
    string(JSON folder GET "${presets}" configurePresets ${index} binaryDir)
    string(REPLACE "\${sourceDir}" "${source}" folder "${folder}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${folder}")
    return()
  endif()
endforeach()
message(FATAL_ERROR "CMakePresets.json has no configure preset '${PRESET}'")
