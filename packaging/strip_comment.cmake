# CPack pre-build script: takes the compiler's .comment note out of every ELF file staged
# for the packages, as Debian's dh_strip does (CPack's strip keeps it).
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(IS_SYMLINK "${path}")
    continue()
  endif()
  file(READ "${path}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND "${CPACK_ZEB_STRIP}" --remove-section=.comment "${path}"
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${CPACK_ZEB_STRIP} could not remove .comment from ${path}")
    endif()
  endif()
endforeach()
