# The board access library for Windows: SetupAPI discovery and the Win32 serial
# port behind the same engine and exported functions as on Linux.
# zeb_dll_platform (see CMakeLists.txt): SetupAPI discovery, the board list, and the
# connect step with the process's Winsock.
add_library(zeb_dll_platform STATIC src/win32/discovery_win32.cpp src/board_targets.cpp
                                src/win32/environment_win32.cpp src/win32/tcp_connect_win32.cpp)
target_include_directories(zeb_dll_platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(zeb_dll_platform PUBLIC setupapi ws2_32 zeb_board_url zeb_common)

add_library(zebb610usb SHARED
  src/zeb_api.cpp
  src/board_handle.cpp
  src/trace.cpp
  src/win32/board_handle_win32.cpp
  src/win32/network_port_win32.cpp
  src/win32/serial_port_win32.cpp
  src/win32/trace_file_win32.cpp)
target_include_directories(zebb610usb
  PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
  PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(zebb610usb PRIVATE zeb_link zeb_dll_platform zeb_common zeb_board_url zeb_trace Threads::Threads ws2_32)
# zebb610usb.dll with the import library libzebb610usb.dll.a.
zeb_windows_exports(zebb610usb ${CMAKE_CURRENT_SOURCE_DIR}/zebb610usb.def)
set_target_properties(zebb610usb PROPERTIES PUBLIC_HEADER ${CMAKE_CURRENT_SOURCE_DIR}/include/zebb610usb.h)

# zebb610usb-ports.dll: the ports library (see CMakeLists.txt), on the platform layer
# it shares with the library.
add_library(zebb610usb-ports SHARED
  ports/ports_api.cpp
  ports/ports_win32.cpp)
target_include_directories(zebb610usb-ports
  PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
  PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ports ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(zebb610usb-ports PRIVATE zeb_port_words zeb_dll_platform zeb_common ws2_32)
zeb_windows_exports(zebb610usb-ports ${CMAKE_CURRENT_SOURCE_DIR}/zebb610usb-ports.def)
set_target_properties(zebb610usb-ports PROPERTIES PUBLIC_HEADER ${CMAKE_CURRENT_SOURCE_DIR}/include/zebb610usb_ports.h)
