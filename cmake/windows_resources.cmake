# Resources of the Windows programs: Marrowby's icon, rendered from its
# drawing at build time at the sizes Explorer and the taskbar ask for, and
# each program's version information.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)  # Debian: librsvg2-bin
find_program(ICOTOOL icotool REQUIRED)            # Debian: icoutils

set(SKARNVELD_WINDOWS_ICON ${PROJECT_BINARY_DIR}/icons/marrowby.ico)
set(icon_svg ${PROJECT_SOURCE_DIR}/marrowby/icons/marrowby.svg)
set(icon_dir ${PROJECT_BINARY_DIR}/icons)
set(icon_pngs)
set(icon_arguments)
foreach(size 16 20 24 32 40 48 64 128 256)
  set(png ${icon_dir}/marrowby-${size}.png)
  add_custom_command(OUTPUT ${png}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
                     COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${icon_svg}
                     DEPENDS ${icon_svg}
                     VERBATIM)
  list(APPEND icon_pngs ${png})
  # The largest is kept as PNG inside the icon, as Windows stores it.
  if(size EQUAL 256)
    list(APPEND icon_arguments -r ${png})
  else()
    list(APPEND icon_arguments ${png})
  endif()
endforeach()
add_custom_command(OUTPUT ${SKARNVELD_WINDOWS_ICON}
                   COMMAND ${ICOTOOL} -c -o ${SKARNVELD_WINDOWS_ICON} ${icon_arguments}
                   DEPENDS ${icon_pngs}
                   VERBATIM)
add_custom_target(windows_icon DEPENDS ${SKARNVELD_WINDOWS_ICON})

# Builds into `target` (NAME.exe, or the FILE_NAME given) the icon, its
# version information and, when given, a manifest (configured from a
# template).
function(skarnveld_windows_resources target description)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "MANIFEST;FILE_NAME" "")
  set(program_name ${target})
  set(program_file ${target}.exe)
  if(arg_FILE_NAME)
    set(program_file ${arg_FILE_NAME})
  endif()
  set(program_description ${description})
  set(program_manifest "")
  set(manifest_dependency "")
  if(arg_MANIFEST)
    set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
    configure_file(${arg_MANIFEST} ${manifest} @ONLY)
    # 1 and 24: the process's manifest, RT_MANIFEST.
    set(program_manifest "1 24 \"${manifest}\"")
    set(manifest_dependency ";${manifest}")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${SKARNVELD_WINDOWS_ICON}${manifest_dependency}")
  target_sources(${target} PRIVATE ${rc})
  add_dependencies(${target} windows_icon)
endfunction()
