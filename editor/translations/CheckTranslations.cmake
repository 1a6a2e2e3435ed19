# Checks the English translation against the code, run as
#   cmake -DLUPDATE=... -DLRELEASE=... -DTS_FILE=... -DSOURCE_DIR=... -DWORK_DIR=... -P CheckTranslations.cmake
# It fails when lupdate warns about the code, when lupdate would change the .ts (a text
# added, changed or removed in the code), or when any English text is unfinished or
# missing.
foreach(var LUPDATE LRELEASE TS_FILE SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckTranslations: ${var} is not set")
  endif()
endforeach()

get_filename_component(ts_name "${TS_FILE}" NAME)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(copy "${WORK_DIR}/${ts_name}")
file(COPY_FILE "${TS_FILE}" "${copy}")

# The sources stand in rooms below SOURCE_DIR; each room's headers are included by name.
file(GLOB_RECURSE sources "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.h")
list(SORT sources)
set(includes)
foreach(source IN LISTS sources)
  get_filename_component(folder "${source}" DIRECTORY)
  list(APPEND includes -I "${folder}")
endforeach()
list(REMOVE_DUPLICATES includes)
execute_process(
  COMMAND "${LUPDATE}" -locations none
          ${includes} ${sources} -ts "${copy}"
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "lupdate failed or warned:\n${err}${out}")
endif()

file(READ "${TS_FILE}" committed)
file(READ "${copy}" updated)
if(NOT committed STREQUAL updated)
  execute_process(COMMAND diff -u "${TS_FILE}" "${copy}" OUTPUT_VARIABLE diff)
  message(FATAL_ERROR "${ts_name} does not match the texts in the code; update it with "
                      "`cmake --build <build> --target update_translations` and translate:\n${diff}")
endif()

string(REGEX MATCHALL "type=\"(unfinished|vanished|obsolete)\"" stale "${updated}")
string(REGEX MATCHALL "<translation>[ \t\r\n]*</translation>|<translation/>|<numerusform>[ \t\r\n]*</numerusform>" empty "${updated}")
list(LENGTH stale stale_count)
list(LENGTH empty empty_count)
if(stale_count GREATER 0 OR empty_count GREATER 0)
  message(FATAL_ERROR "${ts_name}: ${stale_count} unfinished or stale and ${empty_count} empty translation(s)")
endif()

execute_process(
  COMMAND "${LRELEASE}" "${copy}" -qm "${WORK_DIR}/check.qm"
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT err STREQUAL "" OR out MATCHES "untranslated|[1-9][0-9]* unfinished")
  message(FATAL_ERROR "lrelease failed or found texts without a translation:\n${err}${out}")
endif()
