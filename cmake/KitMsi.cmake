# The Windows installer, benchkit.msi: target `msi` of the `windows` build
# (part of `all`; the tests under Wine install it).
# wixl (Debian's msitools) makes it from cmake/windows/benchkit.wxs.in, whose
# comment says what goes where. Every file is a component of its own with
# the file as its key path; each folder's first component removes the
# folder at uninstall. Docs: docs/windows.md (installing), docs/packaging.md.
# velmora.h with the headers it includes, as cmake --install lays them out
# (include\ and include\com\); the tests build the documents' host against them.
set(KIT_HOST_HEADERS ${PROJECT_SOURCE_DIR}/messaging/velmora.h)
set(KIT_HOST_COM_HEADERS ${PROJECT_SOURCE_DIR}/platform/com/ComObject.h
                         ${PROJECT_SOURCE_DIR}/platform/com/ComTypes.h
                         ${PROJECT_SOURCE_DIR}/platform/com/ComRuntime.h)

find_program(KIT_WIXL wixl NO_CMAKE_FIND_ROOT_PATH)
if(NOT KIT_WIXL)
  message(STATUS "No wixl (msitools): the installer (target msi) is left out")
  return()
endif()

# The programs in bin\, beside the component's DLLs: targets or files
# (TestPinvale.exe with its example script beside it, where it looks for it;
# pinvale-host.exe will be one line more).
set(kit_msi_programs TestPinvale ${KIT_EVENT_DEFAULT_PSU} velmora-cli pascal-run
                     ${KIT_NATS_SERVER_EXE})
# The build whose registration the installer writes; the other is installed
# beside it (regsvr32 makes it the registered one).
set(KIT_MSI_REGISTERED_BUILD 1.0.19_UTF08 CACHE STRING "the component build the installer registers")

set(msi_dir ${CMAKE_BINARY_DIR}/msi)
set(KIT_MSI ${CMAKE_BINARY_DIR}/benchkit.msi)
set(KIT_MSI_WXS ${msi_dir}/benchkit.wxs)

# Windows readers expect CRLF line ends; versions filled in.
function(kit_msi_text source name)
  file(READ ${source} text)
  string(REPLACE "@KIT_VERSION@" "${PROJECT_VERSION}" text "${text}")
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${msi_dir}/text/${name} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()
kit_msi_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
kit_msi_text(${PROJECT_SOURCE_DIR}/NOTICE NOTICE.txt)
kit_msi_text(${PROJECT_SOURCE_DIR}/cmake/windows/README.txt README.txt)

set(kit_msi_refs "")
set(kit_msi_depends "")
# kit_msi_files(OUT FOLDER_ID INDENT ID_PREFIX FILE...): a component per
# file in OUT. A FILE is a path or a target (its program or library).
function(kit_msi_files out folder indent prefix)
  set(xml "")
  set(first TRUE)
  foreach(item IN LISTS ARGN)
    if(TARGET ${item})
      get_target_property(type ${item} TYPE)
      if(type STREQUAL "EXECUTABLE")
        set(name ${item}${CMAKE_EXECUTABLE_SUFFIX})
      else()
        set(name ${item}${CMAKE_SHARED_LIBRARY_SUFFIX})
      endif()
      set(source $<PATH:RELATIVE_PATH,$<TARGET_FILE:${item}>,${msi_dir}>)
      list(APPEND kit_msi_depends ${item})
    else()
      get_filename_component(name ${item} NAME)
      file(RELATIVE_PATH source ${msi_dir} ${item})
      list(APPEND kit_msi_depends ${item})
    endif()
    string(REGEX REPLACE "[^A-Za-z0-9_.]" "_" id "${prefix}${name}")
    string(APPEND xml "${indent}<Component Id=\"${id}\" Guid=\"*\" Win64=\"yes\">\n"
                      "${indent}  <File Id=\"${id}\" Name=\"${name}\" Source=\"${source}\" KeyPath=\"yes\"/>\n")
    if(first)
      string(APPEND xml "${indent}  <RemoveFolder Id=\"Remove${folder}\" On=\"uninstall\"/>\n")
      set(first FALSE)
    endif()
    string(APPEND xml "${indent}</Component>\n")
    string(APPEND kit_msi_refs "      <ComponentRef Id=\"${id}\"/>\n")
  endforeach()
  set(${out} "${xml}" PARENT_SCOPE)
  set(kit_msi_refs "${kit_msi_refs}" PARENT_SCOPE)
  set(kit_msi_depends "${kit_msi_depends}" PARENT_SCOPE)
endfunction()

get_property(velmora_builds GLOBAL PROPERTY VELMORA_BUILDS)
set(dlls "")
foreach(build IN LISTS velmora_builds)
  list(APPEND dlls Velmora_${build})
endforeach()
set(i "              ")
kit_msi_files(KIT_MSI_BIN_COMPONENTS BinFolder "${i}" "" ${dlls} ${kit_msi_programs})
kit_msi_files(KIT_MSI_INCLUDE_COMPONENTS IncludeFolder "${i}" "include_" ${KIT_HOST_HEADERS})
kit_msi_files(KIT_MSI_INCLUDE_COM_COMPONENTS IncludeComFolder "${i}  " "include_com_"
              ${KIT_HOST_COM_HEADERS})
kit_msi_files(KIT_MSI_DOC_COMPONENTS DocFolder "${i}" "doc_"
              ${msi_dir}/text/README.txt ${msi_dir}/text/LICENSE.txt ${msi_dir}/text/NOTICE.txt
              ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
file(GLOB docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png)
kit_msi_files(KIT_MSI_DOCS_COMPONENTS DocDocsFolder "${i}  " "docs_" ${docs})
kit_msi_files(KIT_MSI_LICENCE_COMPONENTS DocLicencesFolder "${i}  " "licence_"
              ${KIT_NATS_SERVER_LICENCES})
kit_msi_files(KIT_MSI_WIRESHARK_COMPONENTS WiresharkPluginsFolder "            " "wireshark_"
              ${PROJECT_SOURCE_DIR}/traffic/wireshark/rn4410.lua)
# benchkit, the Python client, as the wheel the zip holds too (its own build
# backend, standard library only; -B: no byte code left in the sources).
file(GLOB benchkit_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/clients/python/benchkit/*)
set(KIT_MSI_WHEEL ${msi_dir}/python/benchkit-${PROJECT_VERSION}-py3-none-any.whl)
add_custom_command(OUTPUT ${KIT_MSI_WHEEL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${msi_dir}/python
  COMMAND /usr/bin/python3 -B -c "import kit_backend, sys; kit_backend.build_wheel(sys.argv[1])"
          ${msi_dir}/python
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/clients/python
  DEPENDS ${benchkit_sources} ${PROJECT_SOURCE_DIR}/clients/python/kit_backend.py
          ${PROJECT_SOURCE_DIR}/clients/python/pyproject.toml ${PROJECT_SOURCE_DIR}/CMakeLists.txt
  COMMENT "benchkit's wheel for the installer"
  VERBATIM)
kit_msi_files(KIT_MSI_PYTHON_COMPONENTS PythonFolder "${i}" "python_" ${KIT_MSI_WHEEL})
set(KIT_MSI_COMPONENT_REFS "${kit_msi_refs}")

configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/benchkit.wxs.in ${msi_dir}/benchkit.wxs.genex
               @ONLY)
file(GENERATE OUTPUT ${KIT_MSI_WXS} INPUT ${msi_dir}/benchkit.wxs.genex)

# The registry rows, from the build machine's velmora-cli.
get_property(build_cli GLOBAL PROPERTY VELMORA_BUILD_CLI)
get_property(build_cli_target GLOBAL PROPERTY VELMORA_BUILD_CLI_TARGET)
set(wxi ${msi_dir}/velmora-registry.wxi)
set(KIT_MSI_DIR ${msi_dir})
add_custom_command(OUTPUT ${wxi}
  COMMAND ${CMAKE_COMMAND} -DCLI=${build_cli} -DBUILD=${KIT_MSI_REGISTERED_BUILD} -DOUT=${wxi}
          -P ${PROJECT_SOURCE_DIR}/cmake/windows/WixRegistry.cmake
  DEPENDS ${build_cli_target} ${build_cli} ${PROJECT_SOURCE_DIR}/cmake/windows/WixRegistry.cmake
          ${PROJECT_SOURCE_DIR}/messaging/CommTibRvTypes.cpp
  COMMENT "The installer's registry rows of Velmora_${KIT_MSI_REGISTERED_BUILD}")

# wixl takes each Source relative to the folder it runs in.
# KIT_MSI_VERSION: the version the installer carries (the kit's; the tests
# make a newer one to upgrade to).
set(KIT_MSI_VERSION ${PROJECT_VERSION} CACHE STRING "the installer's version")
add_custom_command(OUTPUT ${KIT_MSI}
  COMMAND ${KIT_WIXL} -a x64 -D Version=${KIT_MSI_VERSION} -I ${msi_dir} -o ${KIT_MSI} ${KIT_MSI_WXS}
  DEPENDS ${KIT_MSI_WXS} ${wxi} ${kit_msi_depends}
  WORKING_DIRECTORY ${msi_dir}
  COMMENT "The installer benchkit.msi (wixl)"
  VERBATIM)
add_custom_target(msi ALL DEPENDS ${KIT_MSI})
