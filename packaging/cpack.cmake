# One .deb with everything installed: library, header, CMake and pkg-config files,
# wrapper, editor, command-line tool, udev rule and Python module.   cpack -G DEB  (in the build tree)
set(CPACK_PACKAGE_NAME zeb610)
set(CPACK_PACKAGE_VENDOR "ZEB-U610 tools")
set(CPACK_PACKAGE_CONTACT "ZEB-U610 maintainers <maintainers@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZEB-U610 board library, tools and editor")
set(CPACK_PACKAGE_DESCRIPTION
  "Board access library for ZEB-U610 USB boards (TQ610 field-network controller), its\ncompatibility wrapper, the editor, the zeb command-line tool and a udev rule.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# Run-time dependencies come from dpkg-shlibdeps (libudev1, the Qt 6 libraries, libc).
# The udev rule only matters where udev runs (not in a container), hence a recommendation.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev, pkg-config, python3")
# One package: every install rule of the project (tests and the emulator have none).
set(CPACK_DEB_COMPONENT_INSTALL OFF)
include(CPack)
