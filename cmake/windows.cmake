# The Windows build: the board access library, the wrapper and the zeb tool as
# native Windows binaries, with their tests run under Wine (see cmake/mingw-w64-*.cmake).
#
# The C and C++ runtimes and the thread library are linked in, so the DLLs and
# programs need nothing beside themselves but Windows.
add_link_options(-static-libgcc -static-libstdc++ -static)
# The POSIX names of the thread-safe time functions (localtime_r, gmtime_r) as well.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 _POSIX_THREAD_SAFE_FUNCTIONS)
find_package(Threads REQUIRED)
option(ZEB_BUILD_BENCH "Build the benchmarks" ON)

# MSVC's import libraries (NAME.lib) are made by llvm-dlltool, from the same .def files.
find_program(ZEB_LLVM_DLLTOOL llvm-dlltool REQUIRED)

# Exports `target` under the undecorated names of `def_file` (names written as
# name@N, the 32-bit __stdcall decoration). 64-bit: the decoration is dropped.
# 32-bit: the linker strips it from the exported names, and the import library is
# made again with dlltool so that it keeps the decorated symbols a caller compiled
# against the header refers to, bound to the undecorated exports.
# Beside MinGW's import library (libNAME.dll.a), MSVC's (NAME.lib) is made the same
# way, and both go to lib/ with the .def of this bitness (32-bit: with @N).
function(zeb_windows_exports target def_file)
  get_filename_component(name ${def_file} NAME)
  set(msvc_lib ${CMAKE_CURRENT_BINARY_DIR}/${target}.lib)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    file(READ ${def_file} text)
    string(REGEX REPLACE "@[0-9]+" "" text "${text}")
    set(def ${CMAKE_CURRENT_BINARY_DIR}/${name})
    file(WRITE ${def}.in "${text}")
    configure_file(${def}.in ${def} COPYONLY)
    target_sources(${target} PRIVATE ${def})
    set(msvc_dlltool ${ZEB_LLVM_DLLTOOL} -m i386:x86-64 -d ${def})
  else()
    set(def ${def_file})
    target_sources(${target} PRIVATE ${def_file})
    target_link_options(${target} PRIVATE -Wl,--kill-at)
    string(REGEX REPLACE "-w64-mingw32-.*" "-w64-mingw32-dlltool" dlltool ${CMAKE_C_COMPILER})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${dlltool} -k -d ${def_file} -D $<TARGET_FILE_NAME:${target}> -l $<TARGET_LINKER_FILE:${target}>
      VERBATIM)
    # -k: the symbols keep their @N, the names imported from the DLL lose it.
    set(msvc_dlltool ${ZEB_LLVM_DLLTOOL} -m i386 -k -d ${def_file})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${msvc_dlltool} -D $<TARGET_FILE_NAME:${target}> -l ${msvc_lib}
    VERBATIM)
  install(FILES ${def} ${msvc_lib} DESTINATION lib)
  set_target_properties(${target} PROPERTIES PREFIX "")
endfunction()

# libmodbus, for zeb.exe modbus: Debian has no mingw-w64 build of it, so
# scripts/setup-windows cross-builds the Linux build's version from Debian's source into
# a DLL per bitness under ZEB_WINDOWS_DEPS. The DLL goes beside zeb.exe in the build
# tree (for the tests under Wine) and in the package, with its licence. Without it
# zeb.exe is built without zeb modbus.
set(zeb_deps_default $ENV{ZEB_WINDOWS_DEPS})
if(NOT zeb_deps_default)
  if(DEFINED ENV{XDG_CACHE_HOME})
    set(zeb_deps_default $ENV{XDG_CACHE_HOME}/zeb610-windows)
  else()
    set(zeb_deps_default $ENV{HOME}/.cache/zeb610-windows)
  endif()
endif()
set(ZEB_WINDOWS_DEPS ${zeb_deps_default} CACHE PATH "where scripts/setup-windows builds the Windows libraries")
# The Linux build's version when dpkg knows it, else the newest one built.
execute_process(COMMAND dpkg-query -W -f=\${Version} libmodbus-dev
  OUTPUT_VARIABLE zeb_modbus_version ERROR_QUIET RESULT_VARIABLE zeb_dpkg_status)
string(REGEX REPLACE "^[0-9]+:" "" zeb_modbus_version "${zeb_modbus_version}")
set(zeb_modbus_root ${ZEB_WINDOWS_DEPS}/libmodbus-${zeb_modbus_version}/${CMAKE_SYSTEM_PROCESSOR})
if(NOT zeb_dpkg_status EQUAL 0 OR NOT EXISTS ${zeb_modbus_root}/.complete)
  file(GLOB zeb_modbus_roots LIST_DIRECTORIES true ${ZEB_WINDOWS_DEPS}/libmodbus-*/${CMAKE_SYSTEM_PROCESSOR})
  list(SORT zeb_modbus_roots COMPARE NATURAL)
  list(POP_BACK zeb_modbus_roots zeb_modbus_root)
endif()
if(zeb_modbus_root AND EXISTS ${zeb_modbus_root}/.complete)
  file(GLOB zeb_modbus_dll ${zeb_modbus_root}/bin/libmodbus-*.dll)
  # Under the name cli/ looks for (the Linux build gets it from pkg-config).
  add_library(PkgConfig::MODBUS SHARED IMPORTED)
  set_target_properties(PkgConfig::MODBUS PROPERTIES
    IMPORTED_LOCATION ${zeb_modbus_dll}
    IMPORTED_IMPLIB ${zeb_modbus_root}/lib/libmodbus.dll.a
    INTERFACE_INCLUDE_DIRECTORIES ${zeb_modbus_root}/include/modbus)
  # configure_file: a DLL built again by scripts/setup-windows is copied again.
  get_filename_component(zeb_modbus_dll_name ${zeb_modbus_dll} NAME)
  configure_file(${zeb_modbus_dll} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${zeb_modbus_dll_name} COPYONLY)
  install(FILES ${zeb_modbus_dll} DESTINATION bin)
  install(FILES ${zeb_modbus_root}/COPYING.LESSER.txt DESTINATION licenses RENAME libmodbus.txt)
  message(STATUS "libmodbus for Windows: ${zeb_modbus_root}")
else()
  message(STATUS "zeb.exe is built without zeb modbus: there is no libmodbus under ${ZEB_WINDOWS_DEPS} (scripts/setup-windows builds it)")
endif()

add_subdirectory(common)
add_subdirectory(dll)
add_subdirectory(WrapperAPI)
# zeb.exe: CLI11 and nlohmann-json are header-only, so the headers of Debian's
# packages serve the cross build as well: only their folders, never the rest of
# the host's /usr/include.
set(zeb_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${zeb_host_headers})
foreach(name CLI nlohmann)
  if(EXISTS /usr/include/${name} AND NOT EXISTS ${zeb_host_headers}/${name})
    file(CREATE_LINK /usr/include/${name} ${zeb_host_headers}/${name} SYMBOLIC)
  endif()
endforeach()
if(EXISTS ${zeb_host_headers}/CLI AND EXISTS ${zeb_host_headers}/nlohmann)
  foreach(target CLI11::CLI11 nlohmann_json::nlohmann_json)
    add_library(${target} INTERFACE IMPORTED)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${zeb_host_headers}
                                               INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${zeb_host_headers})
  endforeach()
endif()
add_subdirectory(cli)
if(BUILD_TESTING)
  enable_testing()
  add_subdirectory(tests/windows)
  if(ZEB_BUILD_BENCH)
    add_subdirectory(bench/windows)
  endif()
endif()
include(${PROJECT_SOURCE_DIR}/packaging/windows.cmake)
