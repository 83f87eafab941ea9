# Cross build for 64-bit Windows with Debian's mingw-w64 (the threads-posix
# flavour, so that std::thread and std::mutex are there).
# Without Qt, programs are linked statically: they run under wine or on
# Windows without the compiler's DLLs.
#   cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCORVANE_WITH_QT=OFF -DCORVANE_WITH_BENCH=OFF
# With a Qt for Windows (scripts/build-windows.sh builds one), programs use
# Qt's DLLs and the compiler's runtime DLLs, which the package ships beside
# them: one C++ runtime for Qt and Corvane alike.
#   cmake ... -DCORVANE_WIN_QT_PREFIX=/path/to/qt-5.15.8-win64
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${CORVANE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${CORVANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# try_compile projects read this file again: they need the choice too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVANE_WIN_QT_PREFIX)
if(CORVANE_WIN_QT_PREFIX)
    # Qt's CMake files there name Linux moc, uic and rcc in its bin/.
    list(APPEND CMAKE_FIND_ROOT_PATH ${CORVANE_WIN_QT_PREFIX})
else()
    set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()
