# Cross-building for 64-bit Windows with Debian's mingw-w64 (the posix
# thread model: std::thread and its friends on winpthreads), every program
# linked -static so that it needs no runtime DLL. The dependencies the
# build machine's own packages cannot give (expat, googletest, the
# nlohmann-json headers) lie in VASK_WINDOWS_SYSROOT, which
# scripts/setup.sh --windows fills; zlib comes from libz-mingw-w64-dev.
# The tests run under Wine (wine64), a prefix of the build tree's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)

if(NOT VASK_WINDOWS_SYSROOT)
    set(VASK_WINDOWS_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/windows-sysroot")
endif()
get_filename_component(VASK_WINDOWS_SYSROOT "${VASK_WINDOWS_SYSROOT}" ABSOLUTE)
# Never the build machine's own headers or libraries.
set(CMAKE_FIND_ROOT_PATH ${VASK_WINDOWS_SYSROOT} /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# zlib linked statically: Wine ships a zlib1.dll of its own, which a dynamic
# link would test in its place.
set(ZLIB_USE_STATIC_LIBS ON)
set(ZLIB_LIBRARY /usr/${triplet}/lib/libz.a CACHE FILEPATH "zlib, static")
set(ZLIB_INCLUDE_DIR /usr/${triplet}/include CACHE PATH "zlib's headers")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
# The C library's printf family as C99 has it (%zu, %llu), whatever the
# Windows runtime's own does.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1 _FILE_OFFSET_BITS=64)

set(VASK_WINE /usr/lib/wine/wine64 CACHE FILEPATH "the Wine loader the tests run under")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine_run.sh)
