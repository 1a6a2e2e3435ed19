# The .deb packages, one per component, split by what users install:
#
#   libzebb610usb2        the library, the compatibility wrapper and the udev rule
#   libzebb610usb-dev     header, development link, CMake and pkg-config files
#   zeb610-tools          zeb (recommends gnuplot for `zeb record --plot`)
#   zeb610-editor         the editor with its fonts, menu entry and icon
#   zeb610-emulator       zeb-sim-run: emulated boards, to try the tools and the editor
#   python3-zebb610usb    the Python module
#   zeb610-wireshark      the Wireshark dissector of ZEB_TRACE files
#
#   cpack -G DEB   (in the build tree; a tree without the editor, zeb or the emulated
#                   board makes the packages it has)
#
# Every package carries /usr/share/doc/<package>/copyright and changelog.gz and its
# lintian overrides, each explained in packaging/lintian/<package>.

# The project's maintainers, at the address their commits carry. Whoever publishes the
# packages under another name sets ZEB_PACKAGE_MAINTAINER, or DEBFULLNAME and DEBEMAIL,
# the usual Debian variables, which give the default when both are set.
if(DEFINED ENV{DEBEMAIL} AND DEFINED ENV{DEBFULLNAME})
  set(zeb_default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(zeb_default_maintainer
      "ZEB-U610 maintainers <maintainers@users.noreply.c-seed-3bbeb837.example>")
endif()
set(ZEB_PACKAGE_MAINTAINER "${zeb_default_maintainer}" CACHE STRING
    "Maintainer field of the .deb packages: Name <address>")

set(zeb_packages library development tools editor emulator python wireshark)
set(zeb_library_package libzebb610usb2)
set(zeb_development_package libzebb610usb-dev)
set(zeb_tools_package zeb610-tools)
set(zeb_editor_package zeb610-editor)
set(zeb_emulator_package zeb610-emulator)
set(zeb_python_package python3-zebb610usb)
set(zeb_wireshark_package zeb610-wireshark)

# Which components this tree has: the library, the Python module and the dissector always.
set(zeb_built library development python wireshark)
if(TARGET zeb)
  list(APPEND zeb_built tools)
endif()
if(TARGET ZEBeditor610J)
  list(APPEND zeb_built editor)
endif()
if(TARGET zeb-sim-run)
  list(APPEND zeb_built emulator)
endif()

# copyright, changelog.gz and the lintian overrides of each package. The overrides that
# concern the non-multiarch library folder apply only when the tree uses one.
set(zeb_debian ${CMAKE_CURRENT_SOURCE_DIR}/debian)
configure_file(${zeb_debian}/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright @ONLY)
configure_file(${zeb_debian}/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog @ONLY)
set(zeb_changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${zeb_changelog_gz}
  COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog ${zeb_changelog_gz}
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(zeb_debian_changelog ALL DEPENDS ${zeb_changelog_gz})
if(CMAKE_INSTALL_LIBDIR STREQUAL "lib")
  set(ZEB_LIBDIR_IS_NOT_MULTIARCH "")
else()
  set(ZEB_LIBDIR_IS_NOT_MULTIARCH "#")
endif()
foreach(component IN LISTS zeb_built)
  set(package ${zeb_${component}_package})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright ${zeb_changelog_gz}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  set(overrides ${CMAKE_CURRENT_SOURCE_DIR}/lintian/${package})
  if(EXISTS ${overrides})
    configure_file(${overrides} ${CMAKE_CURRENT_BINARY_DIR}/lintian/${package} @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lintian/${package}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component})
  endif()
endforeach()

set(CPACK_PACKAGE_NAME zeb610)
set(CPACK_PACKAGE_VENDOR "ZEB-U610 maintainers")
set(CPACK_PACKAGE_CONTACT "${ZEB_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_ZEB_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/strip_comment.cmake)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${zeb_built})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEB_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE zeb610)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# Run-time dependencies of the programs come from dpkg-shlibdeps (libc, libudev1, Qt 6,
# umockdev's library). It finds this tree's own library beside the programs; the
# dependency on its package is stated below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(zeb_same_library "${zeb_library_package} (= ${PROJECT_VERSION})")

foreach(component IN LISTS zeb_packages)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${zeb_${component}_package})
endforeach()

set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "ZEB-U610 board access library
libzebb610usb finds ZEB-U610 USB boards (TQ610 field-network controller),
opens them and reads and writes the chip's words, blocks and snapshots
through a C API of Zeb functions. The package also holds the compatibility
wrapper libUSB_TQ610 and a udev rule that gives the dialout group and the
user at the seat access to the boards and keeps ModemManager away from them.")
# The maintainer scripts reload udev; the trigger runs ldconfig.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
  ${zeb_debian}/postinst ${zeb_debian}/postrm ${zeb_debian}/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_RECOMMENDS udev)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "ZEB-U610 board access library: development files
The C header of the Zeb functions, the link to the library, and the files
for find_package(zebb610usb) in CMake and for pkg-config.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${zeb_same_library}")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS "pkg-config")

set(CPACK_DEBIAN_TOOLS_DESCRIPTION "command-line tool for ZEB-U610 boards
zeb lists ZEB-U610 boards and reads, writes, dumps, loads, watches and
records the chip's memory and registers from the shell and from bench
scripts, with JSON output. zeb record --plot draws with gnuplot; zeb mqtt
bridges a board to an MQTT broker (libmosquitto1, found by dpkg-shlibdeps).")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${zeb_same_library}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "gnuplot-nox | gnuplot, ser2net")

set(CPACK_DEBIAN_EDITOR_DESCRIPTION "memory and register editor for ZEB-U610 boards
ZEBeditor610J shows the memory areas and registers of the TQ610 chip on a
ZEB-U610 board live in hexadecimal windows and writes what the user types.
Its texts are in Japanese.")
set(CPACK_DEBIAN_EDITOR_PACKAGE_DEPENDS "${zeb_same_library}")
set(CPACK_DEBIAN_EDITOR_PACKAGE_RECOMMENDS "fonts-ipafont-gothic | fonts-noto-cjk")

set(CPACK_DEBIAN_EMULATOR_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_EMULATOR_DESCRIPTION "emulated ZEB-U610 boards
zeb-sim-run runs a command with emulated ZEB-U610 boards attached: each
is a pseudo-terminal served by a model of the board and its TQ610 chip, and
umockdev makes it look like a real USB serial board to the command. With it
the tools, the editor and the Python module can be tried without a board.")
# umockdev holds the preload library that zeb-sim-run puts under the command.
set(CPACK_DEBIAN_EMULATOR_PACKAGE_DEPENDS "umockdev")
set(CPACK_DEBIAN_EMULATOR_PACKAGE_SUGGESTS
  "${zeb_tools_package}, ${zeb_editor_package}, ${zeb_python_package}")

# Byte-code compiled on installation and removed before removal (py3compile, py3clean).
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${zeb_debian}/python/postinst ${zeb_debian}/python/prerm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "ZEB-U610 boards from Python
The zebb610usb module opens ZEB-U610 boards and reads and writes their words
and blocks, runs the automatic transfer, waits for values and records areas,
over the board access library. Errors raise exceptions with the library's
codes.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, ${zeb_same_library}")

set(CPACK_DEBIAN_WIRESHARK_PACKAGE_SECTION net)
set(CPACK_DEBIAN_WIRESHARK_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_WIRESHARK_DESCRIPTION "Wireshark dissector for ZEB-U610 traces
zeb610.lua lets Wireshark and tshark decode the traces that the ZEB-U610
board access library writes when ZEB_TRACE is set: library calls with their
results, and the link's requests, answers and snapshots with their fields,
answers matched to requests with response times, and notes for late and
missing answers, resyncs and bytes outside frames.")
set(CPACK_DEBIAN_WIRESHARK_PACKAGE_DEPENDS "wireshark-common")
set(CPACK_DEBIAN_WIRESHARK_PACKAGE_ENHANCES "wireshark, tshark")

include(CPack)
