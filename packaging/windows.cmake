# The Windows package of one bitness: an NSIS installer holding
#   bin\zebb610usb.dll, bin\zebb610usb-ports.dll,          the DLLs and the tool
#   bin\USB_TQ610.dll, bin\zeb.exe
#   bin\libmodbus-5.dll, licenses\libmodbus.txt           zeb modbus's library and licence
#                                                         (cmake/windows.cmake)
#   lib\NAME.lib                                          import libraries for MSVC
#   lib\libNAME.dll.a                                     import libraries for MinGW
#   lib\NAME.def                                          the exports of this bitness
#   include\zebb610usb.h, include\zebb610usb_ports.h     the headers, for both platforms
#   README.txt                                             what it is and what was tested
#   (in the build tree)  cpack -G NSIS
# The zip holds both bitnesses and the Python module: scripts/windows-zip makes it from
# the install trees of the two builds.
install(TARGETS zebb610usb zebb610usb-ports
  RUNTIME DESTINATION bin
  ARCHIVE DESTINATION lib
  PUBLIC_HEADER DESTINATION include)
install(TARGETS USB_TQ610 RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
# zeb.exe comes with the install rule of cli/; the import libraries for MSVC and the
# .def files with zeb_windows_exports (cmake/windows.cmake).
# The README with Windows line endings, for Notepad.
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${CMAKE_CURRENT_BINARY_DIR}/README.txt
  NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(zeb_bits win64)
else()
  set(zeb_bits win32)
endif()
set(CPACK_PACKAGE_NAME zeb610)
set(CPACK_PACKAGE_VENDOR "ZEB-U610 tools")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZEB-U610 board library, wrapper and command-line tool")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME ${zeb_bits})
set(CPACK_PACKAGE_FILE_NAME zeb610-${PROJECT_VERSION}-${zeb_bits})
set(CPACK_PACKAGE_INSTALL_DIRECTORY "ZEB-U610")
set(CPACK_RESOURCE_FILE_README ${CMAKE_CURRENT_BINARY_DIR}/README.txt)
set(CPACK_GENERATOR NSIS)
set(CPACK_STRIP_FILES ON)
set(CPACK_NSIS_DISPLAY_NAME "ZEB-U610 tools (${zeb_bits})")
set(CPACK_NSIS_PACKAGE_NAME "ZEB-U610 tools")
set(CPACK_NSIS_MODIFY_PATH OFF)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  # The 64-bit installer (and the uninstaller it writes) is itself a 64-bit program:
  # NSIS builds a 32-bit one unless told otherwise, which a machine that runs no
  # 32-bit programs cannot run. makensis takes the target before the script (-X);
  # CPack splits its command line at spaces unless escaped, and writes the escape
  # into its configuration as it is only with verbatim variables.
  set(CPACK_VERBATIM_VARIABLES ON)
  set(CPACK_NSIS_EXECUTABLE_PRE_ARGUMENTS "-XTarget\\ amd64-unicode")
endif()
include(CPack)
