# 32-bit big-endian PowerPC, run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)
# NF_PPC_ROOT: the third-party libraries cross-built by tools/ppc_libs.sh
# (tools/build.sh ppc passes it); searched before the cross compiler's root.
if(NOT DEFINED NF_PPC_ROOT AND DEFINED ENV{NF_PPC_ROOT})
  set(NF_PPC_ROOT $ENV{NF_PPC_ROOT})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NF_PPC_ROOT)
set(CMAKE_FIND_ROOT_PATH ${NF_PPC_ROOT} /usr/powerpc-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config sees only the cross-built libraries, never the host's.
set(pkg_config_dirs /usr/powerpc-linux-gnu/lib/pkgconfig)
if(NF_PPC_ROOT)
  set(pkg_config_dirs "${NF_PPC_ROOT}/lib/pkgconfig:${pkg_config_dirs}")
endif()
set(ENV{PKG_CONFIG_LIBDIR} "${pkg_config_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc -L /usr/powerpc-linux-gnu)
