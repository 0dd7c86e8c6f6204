# Windows test executables run under Wine: ctest starts each through the
# wrapper generated here (the emulator of every executable target).
#   VELA_WINE=ON in a Windows build (the windows-tests preset).
option(VELA_WINE "Run the Windows tests under Wine" OFF)
if(NOT WIN32 OR NOT VELA_WINE)
  return()
endif()

find_program(VELA_WINE_PROGRAM NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(VELA_WINESERVER_PROGRAM NAMES wineserver wineserver64 PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(VELA_FLOCK_PROGRAM flock NO_CMAKE_FIND_ROOT_PATH)
if(NOT VELA_WINE_PROGRAM OR NOT VELA_WINESERVER_PROGRAM OR NOT VELA_FLOCK_PROGRAM)
  message(FATAL_ERROR "wine: wine64, wineserver or flock not found; install wine64 and util-linux")
endif()

set(VELA_WINE_BIN ${VELA_WINE_PROGRAM})
set(VELA_WINESERVER_BIN ${VELA_WINESERVER_PROGRAM})
set(VELA_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# Where Windows looks for DLLs after the program's own folder: the host
# program directory holds the runtime stand-in.
set(VELA_WINE_PATH "Z:${VELA_HOST_PROGRAM_DIR}")
string(REPLACE "/" "\\" VELA_WINE_PATH "${VELA_WINE_PATH}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
  @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
