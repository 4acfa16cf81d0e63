# What `cmake --install` puts where, and the Debian package `cpack -G DEB`
# makes of it (docs/packaging.md).
#
#   bin/                      TestPinvale, pinvale-host, pascal-run, velmora-cli
#   lib/                      libkitcom.so.1 (the COM layer hosts link), libkitrv.so.1
#                             (1: KIT_SOVERSION), their full versions and the
#                             libkitcom.so, libkitrv.so links for the linker
#   lib/velmora/              Velmora_1.0.19_UTF08.so, Velmora_1.0.18.so: loaded
#                             through the class registry, never linked
#   lib/cmake/Velmora/        find_package(Velmora): Velmora::Velmora
#   lib/pkgconfig/velmora.pc  pkg-config velmora
#   include/velmora/          velmora.h, com/ (the COM-layer headers it includes)
#   share/doc/benchkit/       README.md, CHANGELOG.md, NOTICE, copyright (machine-
#                             readable), changelog.Debian.gz, docs/, examples/ (the
#                             example event script)
#   KIT_WIRESHARK_LUA_DIR     rn4410.lua, the board protocol's dissector: Wireshark's
#                             global Lua plugin folder below the prefix as Wireshark
#                             has it below its own (lib/x86_64-linux-gnu/wireshark/
#                             plugins on Debian)
#   share/man/man1/           the four programs' manual pages (help2man, gzipped)
#   share/applications/       TestPinvale.desktop, the window's menu entry, and its
#   share/icons/hicolor/scalable/apps/   icon TestPinvale.svg
#   KIT_PYTHON_DIR            benchkit/ (clients/python: the Python client and pytest
#                             plugin) and its benchkit-VERSION.dist-info (the pytest11
#                             entry point): lib/python3/dist-packages, Debian's folder
#
# Installed programs and libraries find the kit's libraries through RPATHs
# relative to their own folder, so the tree works under any prefix and moved
# as a whole; the CMake package and velmora.pc are relocatable the same way.
# Included from the top-level CMakeLists.txt after every folder is added; a
# KIT_ONLY build installs what it has.
if(WIN32)
  return()
endif()

set(KIT_PACKAGE_NAME benchkit)
include(GNUInstallDirs)
# Debian keeps a package's documents in share/doc/<package>; GNUInstallDirs'
# default names the project instead. A DOCDIR given to cmake stays.
if("$CACHE{CMAKE_INSTALL_DOCDIR}" STREQUAL "")
  set(CMAKE_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${KIT_PACKAGE_NAME}")
endif()
include(CMakePackageConfigHelpers)
# The RPATHs, the CMake package and velmora.pc are relative to the prefix.
foreach(dir IN ITEMS BINDIR LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    message(FATAL_ERROR "CMAKE_INSTALL_${dir} (${CMAKE_INSTALL_${dir}}) must be relative to "
                        "the prefix: the installed kit finds its parts relative to each other")
  endif()
endforeach()

set(KIT_COMPONENT_DIR "${CMAKE_INSTALL_LIBDIR}/velmora")
set(KIT_CMAKE_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Velmora")
set(KIT_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# $ORIGIN-relative path from the installed folder `from` to the kit's lib folder.
function(kit_origin_rpath out from)
  file(RELATIVE_PATH rel "/prefix/${from}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
  if(rel STREQUAL "")
    set(${out} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${out} "$ORIGIN/${rel}" PARENT_SCOPE)
  endif()
endfunction()
kit_origin_rpath(rpath_bin "${CMAKE_INSTALL_BINDIR}")
kit_origin_rpath(rpath_lib "${CMAKE_INSTALL_LIBDIR}")
kit_origin_rpath(rpath_component "${KIT_COMPONENT_DIR}")

# Programs ---------------------------------------------------------------------
foreach(program IN ITEMS TestPinvale pinvale-host pascal-run velmora-cli)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(TARGET velmora-cli)
  set_target_properties(velmora-cli PROPERTIES INSTALL_RPATH "${rpath_bin}")
  # velmora-cli --build finds the component builds here when installed.
  file(RELATIVE_PATH cli_components "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${KIT_COMPONENT_DIR}")
  target_compile_definitions(velmora-cli PRIVATE VELMORA_CLI_COMPONENT_DIR="${cli_components}")
endif()

# Libraries --------------------------------------------------------------------
if(TARGET kit_com)
  install(TARGETS kit_com LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
if(TARGET kit_rv)
  set_target_properties(kit_rv PROPERTIES INSTALL_RPATH "${rpath_lib}")
  install(TARGETS kit_rv LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
set(component_files "")
set(velmora_builds "")
if(TARGET velmora_typedesc)
  get_directory_property(velmora_builds DIRECTORY ${PROJECT_SOURCE_DIR}/messaging
                         DEFINITION VELMORA_BUILDS)
endif()
foreach(build IN LISTS velmora_builds)
  set(target Velmora_${build})
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath_component}")
    install(TARGETS ${target} LIBRARY DESTINATION ${KIT_COMPONENT_DIR})
    list(APPEND component_files "${target}${CMAKE_SHARED_LIBRARY_SUFFIX}")
  endif()
endforeach()

# Headers, CMake package and pkg-config file for host programs -------------------
if(TARGET kit_com AND TARGET velmora_typedesc)
  install(FILES ${PROJECT_SOURCE_DIR}/messaging/velmora.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmora)
  # Only the headers velmora.h includes; the rest of the layer is the kit's own.
  install(FILES ${PROJECT_SOURCE_DIR}/platform/com/ComObject.h
                ${PROJECT_SOURCE_DIR}/platform/com/ComTypes.h
                ${PROJECT_SOURCE_DIR}/platform/com/ComRuntime.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmora/com)

  set(VELMORA_INCLUDE_DIR "${CMAKE_INSTALL_INCLUDEDIR}/velmora")
  set(VELMORA_LIB_DIR "${CMAKE_INSTALL_LIBDIR}")
  set(VELMORA_COMPONENT_DIR "${KIT_COMPONENT_DIR}")
  set(VELMORA_BIN_DIR "${CMAKE_INSTALL_BINDIR}")
  # Hosts record the library's SONAME, libkitcom.so.KIT_SOVERSION.
  set(VELMORA_KITCOM_FILE
      "${CMAKE_SHARED_LIBRARY_PREFIX}kitcom${CMAKE_SHARED_LIBRARY_SUFFIX}.${KIT_SOVERSION}")
  set(VELMORA_COMPONENT_FILES "${component_files}")
  configure_package_config_file(
    ${PROJECT_SOURCE_DIR}/cmake/VelmoraConfig.cmake.in
    ${PROJECT_BINARY_DIR}/packaging/VelmoraConfig.cmake
    INSTALL_DESTINATION ${KIT_CMAKE_PACKAGE_DIR}
    PATH_VARS VELMORA_INCLUDE_DIR VELMORA_LIB_DIR VELMORA_COMPONENT_DIR VELMORA_BIN_DIR)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/VelmoraConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/VelmoraConfig.cmake
                ${PROJECT_BINARY_DIR}/packaging/VelmoraConfigVersion.cmake
          DESTINATION ${KIT_CMAKE_PACKAGE_DIR})

  # velmora.pc finds its prefix from its own folder (${pcfiledir}).
  file(RELATIVE_PATH VELMORA_PC_PREFIX "/prefix/${KIT_PKGCONFIG_DIR}" "/prefix")
  string(REGEX REPLACE "/$" "" VELMORA_PC_PREFIX "${VELMORA_PC_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/velmora.pc.in
                 ${PROJECT_BINARY_DIR}/packaging/velmora.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/velmora.pc DESTINATION ${KIT_PKGCONFIG_DIR})
endif()

# The Wireshark dissector ------------------------------------------------------
# Wireshark loads Lua plugins from a global folder fixed when it was built, and
# from a personal one. The package puts the dissector into the global one:
# tshark names it ("Global Lua Plugins") with its own folder ("Program",
# PREFIX/bin), so the folder below Wireshark's prefix is known; without tshark
# (or a folder outside its prefix), the layout of Wireshark's own build,
# LIBDIR/wireshark/plugins with Debian's LIBDIR lib/<multiarch> (the prefix
# /usr's). Asked once per build folder; -DKIT_WIRESHARK_LUA_DIR=DIR chooses.
if(TARGET kit_traffic)
  if(NOT DEFINED CACHE{KIT_WIRESHARK_LUA_DIR})
    set(lua_dir "")
    set(lua_dir_from "tshark -G folders")
    find_program(KIT_TSHARK tshark)
    if(KIT_TSHARK)
      # (The variable would move the global folder for this run only.)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=WIRESHARK_PLUGIN_DIR
                              ${KIT_TSHARK} -G folders
                      OUTPUT_VARIABLE folders ERROR_QUIET RESULT_VARIABLE status TIMEOUT 60)
      if(status EQUAL 0 AND folders MATCHES "Global Lua Plugins:[ \t]*([^\r\n]+)")
        set(global "${CMAKE_MATCH_1}")
        if(folders MATCHES "Program:[ \t]*([^\r\n]+)")
          get_filename_component(ws_prefix "${CMAKE_MATCH_1}" DIRECTORY)
          file(RELATIVE_PATH rel "${ws_prefix}" "${global}")
          if(NOT rel STREQUAL "" AND NOT rel MATCHES "^\\.\\.")
            set(lua_dir "${rel}")
          endif()
        endif()
      endif()
    endif()
    if(lua_dir STREQUAL "")
      set(lua_dir_from "Wireshark's default layout")
      if(CMAKE_LIBRARY_ARCHITECTURE)
        set(lua_dir "lib/${CMAKE_LIBRARY_ARCHITECTURE}/wireshark/plugins")
      else()
        set(lua_dir "${CMAKE_INSTALL_LIBDIR}/wireshark/plugins")
      endif()
    endif()
    set(KIT_WIRESHARK_LUA_DIR "${lua_dir}" CACHE STRING
        "Wireshark's global Lua plugin folder below the prefix: where rn4410.lua is installed")
    message(STATUS "Wireshark dissector: PREFIX/${lua_dir} (${lua_dir_from})")
  endif()
  if(IS_ABSOLUTE "${KIT_WIRESHARK_LUA_DIR}")
    message(FATAL_ERROR "KIT_WIRESHARK_LUA_DIR (${KIT_WIRESHARK_LUA_DIR}) must be relative to "
                        "the prefix, as Wireshark's own folder is below its prefix")
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/traffic/wireshark/rn4410.lua
          DESTINATION ${KIT_WIRESHARK_LUA_DIR})
endif()

# Documents and the example event script ---------------------------------------
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
              ${PROJECT_SOURCE_DIR}/NOTICE ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
if(KIT_EVENT_DEFAULT_PSU)
  install(FILES ${KIT_EVENT_DEFAULT_PSU} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

# The desktop entry and its icon -------------------------------------------------
if(TARGET TestPinvale)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/desktop/TestPinvale.desktop
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/desktop/TestPinvale.svg
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
endif()

# benchkit, the Python client and pytest plugin ----------------------------------
# The package as it lies in clients/python, and the .dist-info its own build
# backend writes (as pip's wheel has it), so that pytest finds the plugin by
# its entry point. Debian's python3 finds both in /usr/lib/python3/dist-packages.
set(KIT_PYTHON_DIR "lib/python3/dist-packages" CACHE STRING
    "Where benchkit (the Python client) is installed below the prefix")
find_program(KIT_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(KIT_SYSTEM_PYTHON)
  set(python_metadata ${PROJECT_BINARY_DIR}/packaging/python)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/clients/python/pyproject.toml
               ${PROJECT_SOURCE_DIR}/clients/python/kit_backend.py)
  file(REMOVE_RECURSE ${python_metadata}) # (no .dist-info of a former version)
  execute_process(COMMAND ${KIT_SYSTEM_PYTHON} kit_backend.py dist-info ${python_metadata}
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/clients/python
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/clients/python/benchkit ${python_metadata}/
          DESTINATION ${KIT_PYTHON_DIR} PATTERN __pycache__ EXCLUDE)
  # Byte code Python writes beside the modules is no file of the package's.
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/deb-control/prerm
       CONTENT "#!/bin/sh
set -e
rm -rf /usr/${KIT_PYTHON_DIR}/benchkit/__pycache__
")
else()
  message(STATUS "benchkit (Python): not installed (no /usr/bin/python3)")
endif()

# The Debian package: cpack -G DEB in the build folder -------------------------
# (A build folder may still hold the former default, on localhost, which lintian
# rejects as a bogus mail host: it gives way to the new default.)
if("$CACHE{KIT_PACKAGE_MAINTAINER}" STREQUAL "Bench kit maintainers <benchkit@localhost>")
  unset(KIT_PACKAGE_MAINTAINER CACHE)
endif()
set(KIT_PACKAGE_MAINTAINER "Bench kit maintainers <benchkit@example.org>"
    CACHE STRING "The Debian package's Maintainer field")
# The package's revision: raise it for a new package of the same kit version.
set(KIT_DEB_RELEASE 1)
set(KIT_DEB_VERSION "${PROJECT_VERSION}-${KIT_DEB_RELEASE}")

# changelog.Debian.gz: one entry for this package, dated as the kit version's
# entry in CHANGELOG.md ("## [1.0.0] - 2026-12-15"). Without that entry the
# date is today's; scripts/release refuses such a tree.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md release_heading
     REGEX "^## \\[${PROJECT_VERSION}\\] - [0-9]+-[0-9]+-[0-9]+$")
if(release_heading)
  string(REGEX REPLACE ".* - " "" release_date "${release_heading}")
else()
  message(WARNING "CHANGELOG.md has no heading \"## [${PROJECT_VERSION}] - YYYY-MM-DD\" "
                  "for the kit's version")
  string(TIMESTAMP release_date "%Y-%m-%d" UTC)
endif()
execute_process(COMMAND date -u -R -d "${release_date} 00:00:00 UTC"
                OUTPUT_VARIABLE KIT_DEB_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in
               ${PROJECT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/packaging/changelog.Debian
                COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Manual pages: each program's own --help and --version made into a page by
# help2man when the program is built (cmake/man/manpage.sh; a PROGRAM.h2m
# there adds sections), dated as the changelog. None where the programs
# cannot run on the build machine or help2man is missing (scripts/install-deps
# installs it).
set(KIT_MAN_NAME_TestPinvale "simulated RN4410 networked digital-I/O boards, in a window or headless")
set(KIT_MAN_NAME_pinvale-host "the host's side of the RN4410 board protocol, for tests and replays")
set(KIT_MAN_NAME_pascal-run "compile and run a Pascal-dialect event script")
set(KIT_MAN_NAME_velmora-cli "a host program of the Velmora bus component")
find_program(KIT_HELP2MAN help2man)
if(CMAKE_CROSSCOMPILING OR NOT KIT_HELP2MAN)
  message(STATUS "Manual pages: none (no help2man, or a cross build)")
else()
  execute_process(COMMAND date -u -d "${release_date} 00:00:00 UTC" +%s
                  OUTPUT_VARIABLE man_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  set(man_pages "")
  foreach(program IN ITEMS TestPinvale pinvale-host pascal-run velmora-cli)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(page ${PROJECT_BINARY_DIR}/packaging/man/${program}.1.gz)
    set(include "")
    if(EXISTS ${PROJECT_SOURCE_DIR}/cmake/man/${program}.h2m)
      set(include ${PROJECT_SOURCE_DIR}/cmake/man/${program}.h2m)
    endif()
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging/man
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${man_epoch}
              sh ${PROJECT_SOURCE_DIR}/cmake/man/manpage.sh ${page} $<TARGET_FILE:${program}>
              "${KIT_MAN_NAME_${program}}" ${include}
      DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/man/manpage.sh ${include}
      COMMENT "Manual page ${program}(1)"
      VERBATIM)
    list(APPEND man_pages ${page})
  endforeach()
  add_custom_target(kit_man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME ${KIT_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KIT_DEB_RELEASE})
set(CPACK_PACKAGE_VENDOR "Bench kit")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "simulated digital-I/O boards and the Velmora bus component")
set(CPACK_PACKAGE_DESCRIPTION
    "TestPinvale plays up to sixteen networked digital-I/O boards over UDP and
runs an operator-written event script. Velmora is an in-process component
that gives a host program send-and-receive over a subject-based message bus;
the package holds its two builds, the COM layer, velmora.h with its headers,
a CMake package and a pkg-config file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KIT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# Shared-library dependencies (Qt 6, nats.c, libffi, ...) come from dpkg-shlibdeps;
# the kit's own libraries are found in the package through their $ORIGIN RPATHs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Other packages' programs that link libkitcom.so.1 or libkitrv.so.1 depend on this
# version or later (shlibs), and the dynamic linker's cache is renewed after
# installing and removing (the ldconfig trigger; CPack's postinst and postrm also
# call ldconfig for libraries below /usr/lib).
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/deb-control/shlibs
     CONTENT "libkitcom ${KIT_SOVERSION} ${KIT_PACKAGE_NAME} (>= ${PROJECT_VERSION})
libkitrv ${KIT_SOVERSION} ${KIT_PACKAGE_NAME} (>= ${PROJECT_VERSION})
")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/deb-control/triggers
     CONTENT "activate-noawait ldconfig
")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/deb-control/shlibs
                                       ${PROJECT_BINARY_DIR}/packaging/deb-control/triggers)
if(KIT_SYSTEM_PYTHON)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/deb-control/prerm)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Velmora starts a local nats-server when Init finds no daemon on this machine.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "nats-server")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pkg-config, cmake, g++")
string(APPEND CPACK_DEBIAN_PACKAGE_SUGGESTS ", python3 (>= 3.11), python3-pytest") # benchkit
set(CPACK_GENERATOR DEB)
include(CPack)
