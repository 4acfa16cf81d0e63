# The kit's one version: project(BenchKit VERSION ...) in the top-level
# CMakeLists.txt. Programs include "KitVersion.h" (target kit_version) for
# their --version; TestPinvale's file version, the Debian package, the CMake
# package and velmora.pc take it from PROJECT_VERSION. The two Velmora builds
# keep their own fixed file versions (messaging/).
#
# KIT_SOVERSION is the ABI version of the kit's shared libraries (libkitcom.so,
# libkitrv.so): raise it when a change breaks programs linked against them,
# independently of the kit's version.
set(KIT_SOVERSION 1)

# TestPinvale's four-part file version, kept in the program file itself (an
# ELF note; on Windows its VERSIONINFO): the kit's version with build number 0
# (the caption shows it).
set(PINVALE_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(PINVALE_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(PINVALE_VERSION_RELEASE ${PROJECT_VERSION_PATCH})
set(PINVALE_VERSION_BUILD 0)
set(PINVALE_FILE_VERSION
    "${PINVALE_VERSION_MAJOR}.${PINVALE_VERSION_MINOR}.${PINVALE_VERSION_RELEASE}.${PINVALE_VERSION_BUILD}"
    CACHE INTERNAL "TestPinvale's file version (major.minor.release.build)")

configure_file(${CMAKE_CURRENT_LIST_DIR}/KitVersion.h.in
               ${PROJECT_BINARY_DIR}/generated/KitVersion.h @ONLY)
add_library(kit_version INTERFACE)
target_include_directories(kit_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
