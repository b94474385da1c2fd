# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the -posix compilers: std::thread).
# The libraries and Qt come from what scripts/build-windows-deps.sh installed in its prefix
# (ZAQ_WINDOWS_PREFIX in the environment, else the default cache's).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)

if(DEFINED ENV{ZAQ_WINDOWS_PREFIX})
  set(ZAQ_WINDOWS_PREFIX "$ENV{ZAQ_WINDOWS_PREFIX}")
else()
  set(ZAQ_WINDOWS_PREFIX /var/cache/zaq-windows/prefix)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${ZAQ_WINDOWS_PREFIX} ${ZAQ_WINDOWS_PREFIX}/qt)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The cross-built libraries' pkg-config files, never the build machine's. They are static, so
# each brings the libraries it needs in turn (FFmpeg's the encoders' and Windows' own).
set(PKG_CONFIG_ARGN --static)
set(ENV{PKG_CONFIG_LIBDIR} "${ZAQ_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
