# Windows resources of a program: its icons, made at build time from desktop/icons/ with icoutils'
# icotool, and its version information, compiled in with windres (the toolchain's RC compiler).
#
# zaq_windows_resources(TARGET DESCRIPTION text [ICONS name...])
#   The icons take resource ids 1, 2, ... in the order given, which is also their index for
#   Explorer ("zaqplay.exe,1"): icon 1 is the program's own, which its windows show too
#   (runtime's programIcon). DESCRIPTION is the file description Explorer shows.
find_program(ZAQ_ICOTOOL icotool REQUIRED)

function(zaq_windows_resources target)
  cmake_parse_arguments(R "" "DESCRIPTION" "ICONS" ${ARGN})
  set(icons_dir ${PROJECT_SOURCE_DIR}/desktop/icons)
  set(icon_lines "")
  set(icon_files "")
  set(id 1)
  foreach(icon IN LISTS R_ICONS)
    # Every size the desktop entries have; the largest kept as PNG, as Windows takes it, the rest
    # as bitmaps that any Windows reads.
    set(pngs "")
    foreach(size 32 48 64 128)
      list(APPEND pngs ${icons_dir}/${size}x${size}/${icon}.png)
    endforeach()
    set(large ${icons_dir}/256x256/${icon}.png)
    set(ico ${CMAKE_CURRENT_BINARY_DIR}/${icon}.ico)
    add_custom_command(
      OUTPUT ${ico}
      COMMAND ${ZAQ_ICOTOOL} -c -o ${ico} ${pngs} --raw=${large}
      DEPENDS ${pngs} ${large}
      COMMENT "Icon ${icon}.ico"
      VERBATIM)
    string(APPEND icon_lines "${id} ICON \"${ico}\"\n")
    list(APPEND icon_files ${ico})
    math(EXPR id "${id} + 1")
  endforeach()

  set(ZAQ_RC_ICONS "${icon_lines}")
  set(ZAQ_RC_DESCRIPTION "${R_DESCRIPTION}")
  set(ZAQ_RC_PROGRAM "${target}")
  string(REPLACE "." "," ZAQ_RC_VERSION_NUMBERS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/desktop/windows/program.rc.in ${rc} @ONLY)
  # windres reads the icons when it compiles: they are made first, and remade ones recompile it.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${icon_files}")
  target_sources(${target} PRIVATE ${rc})
endfunction()
