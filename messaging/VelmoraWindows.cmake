# The two component libraries as Windows DLLs (the cross build, preset
# `windows`): the same sources on the system's COM and OLE Automation.
#
# Each DLL carries its type library and version resource. Both come from the
# type description through velmora-cli, which therefore runs on the build
# machine: VELMORA_HOST_CLI names one already built (scripts/test passes the
# test build's), else a release build of it is made here in host/.
#   velmora-cli --build B idl --widl  ->  Velmora_B.idl  --widl-->  Velmora_B.tlb
#   windows/typelib_attributes.py: the attributes widl refuses on a dispinterface
#   velmora-cli --build B rc          ->  Velmora_B.rc (version, TYPELIB 1)
# widl finds IDispatch's declaration in windows/oaidl.idl and the standard
# types' library stdole2.tlb among Wine's libraries.

set(VELMORA_HOST_CLI "" CACHE FILEPATH "velmora-cli built for the build machine (empty: build one)")
if(VELMORA_HOST_CLI)
  set(velmora_cli ${VELMORA_HOST_CLI})
  set(velmora_cli_target)
else()
  include(ExternalProject)
  ExternalProject_Add(velmora_host_cli
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/host
    LIST_SEPARATOR |
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DKIT_TESTS=OFF -DKIT_BENCH=OFF
               -DKIT_ONLY=platform/os|platform/net|platform/com|platform/rv|messaging|tools/velmora-cli
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target velmora-cli
    BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/host/tools/velmora-cli/velmora-cli
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  set(velmora_cli ${CMAKE_BINARY_DIR}/host/tools/velmora-cli/velmora-cli)
  set(velmora_cli_target velmora_host_cli)
endif()
# The installer's registry rows come from it too (cmake/KitMsi.cmake).
set_property(GLOBAL PROPERTY VELMORA_BUILD_CLI ${velmora_cli})
set_property(GLOBAL PROPERTY VELMORA_BUILD_CLI_TARGET ${velmora_cli_target})

# What widl cannot write into the type library is set afterwards.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

find_file(VELMORA_STDOLE2_TLB stdole2.tlb
  PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows
  NO_CMAKE_FIND_ROOT_PATH REQUIRED)
get_filename_component(stdole2_dir ${VELMORA_STDOLE2_TLB} DIRECTORY)

# The type description, for the component and velmora-cli.exe.
add_library(velmora_typedesc STATIC CommTibRvTypes.cpp)
target_include_directories(velmora_typedesc PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(velmora_typedesc PUBLIC kit_com)
kit_warnings(velmora_typedesc)

# The component's sources, compiled once for both builds.
add_library(velmora_component_win STATIC CommTibRv.cpp CommTibRvEvents.cpp CommTibRvModule.cpp
                                         CommTibRvTransport.cpp CommTibRvText.cpp)
target_include_directories(velmora_component_win PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(velmora_component_win PUBLIC velmora_typedesc velmora_log kit_rv kit_com)
kit_warnings(velmora_component_win)

foreach(build IN LISTS VELMORA_BUILDS)
  set(target Velmora_${build})
  set(idl ${CMAKE_CURRENT_BINARY_DIR}/${target}.idl)
  set(tlb ${CMAKE_CURRENT_BINARY_DIR}/${target}.tlb)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  # ASAN_OPTIONS: a sanitizer build of velmora-cli needs no leak check here.
  add_custom_command(OUTPUT ${idl} ${rc}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            ${velmora_cli} --build ${build} --widl idl > ${idl}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            ${velmora_cli} --build ${build} rc > ${rc}
    DEPENDS ${velmora_cli_target} ${VELMORA_HOST_CLI} CommTibRvTypes.cpp CommTibRvTypes.h
    COMMENT "Type library source and resource script of ${target}")
  add_custom_command(OUTPUT ${tlb}
    COMMAND ${KIT_WIDL} --win64 -I ${CMAKE_CURRENT_SOURCE_DIR}/windows -L ${stdole2_dir}
            -t -o ${tlb} ${idl}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/windows/typelib_attributes.py
            ${tlb} ${idl}
    DEPENDS ${idl} windows/oaidl.idl windows/typelib_attributes.py
    COMMENT "Type library of ${target}")
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${tlb})

  add_library(${target} SHARED VelmoraBuild.cpp ${rc} velmora.def)
  target_compile_definitions(${target} PRIVATE VELMORA_BUILD="${build}")
  target_link_libraries(${target} PRIVATE velmora_component_win)
  # Nothing beside the DLL but Windows: the compiler's runtime goes inside.
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  set_target_properties(${target} PROPERTIES PREFIX "")
  kit_warnings(${target})
endforeach()
