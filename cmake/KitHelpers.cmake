# Build helpers shared by every folder of the kit.

# Adds each listed folder that holds a CMakeLists.txt; folders of later work
# may not exist yet. KIT_ONLY (a list of folders), when set, narrows the build
# to those folders, for working on one part without configuring the rest.
set(KIT_ONLY "" CACHE STRING "Build only these folders (empty: all)")
function(kit_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(KIT_ONLY AND NOT dir IN_LIST KIT_ONLY)
      continue()
    endif()
    if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${PROJECT_SOURCE_DIR}/${dir} ${PROJECT_BINARY_DIR}/${dir})
    endif()
  endforeach()
endfunction()

# Warnings for the kit's own code (not for third-party headers).
function(kit_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

if(KIT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(KIT_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(KIT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KIT_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined -g)
  add_link_options(-fsanitize=address,undefined)
endif()

# kit_add_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [OWN_MAIN] [TIMEOUT s])
# One GoogleTest executable; each test case becomes a ctest test. Tests run
# with the offscreen Qt platform and a per-test timeout; a test that needs a
# path from the build gets it as a compile definition. OWN_MAIN: the sources
# bring main() (for example one that makes a QCoreApplication).
function(kit_add_gtest name)
  cmake_parse_arguments(T "OWN_MAIN" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  if(NOT T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  kit_warnings(${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(KIT_TSAN) # ThreadSanitizer runs code several times slower
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# kit_use_cross_gtest(): in the mingw-w64 cross build, the targets gtest and
# gtest_main, built for Windows from Debian's GoogleTest sources (libgtest-dev,
# googletest), once for every test folder that needs them.
function(kit_use_cross_gtest)
  if(TARGET gtest)
    return()
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endfunction()

# kit_add_cross_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [OWN_MAIN]): in the
# mingw-w64 cross build, one GoogleTest program linked statically, which
# tests/windows runs under Wine (kit_wine_checks there); OWN_MAIN as in
# kit_add_gtest.
function(kit_add_cross_gtest name)
  cmake_parse_arguments(T "OWN_MAIN" "" "SOURCES;LIBS" ${ARGN})
  kit_use_cross_gtest()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest)
  if(NOT T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE gtest_main)
  endif()
  target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  kit_warnings(${name})
endfunction()

# kit_add_fuzzer(NAME SOURCES a.cpp LIBS lib1)
# A libFuzzer target; scripts/test replays fuzz/<dir>/corpus and runs it briefly.
function(kit_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  kit_warnings(${name})
endfunction()

# kit_use_nats_server(target): the target starts real nats-servers of its own
# (tests/rv/NatsServer.h), so it gets the program's absolute path.
function(kit_use_nats_server target)
  find_program(NATS_SERVER_PROGRAM nats-server PATHS /usr/sbin /usr/local/sbin REQUIRED)
  target_compile_definitions(${target} PRIVATE NATS_SERVER_PROGRAM="${NATS_SERVER_PROGRAM}")
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/rv)
endfunction()

# kit_cross_headers(TARGET NAME PROBE): for the mingw-w64 cross build, the
# interface target TARGET gets a folder of its own that holds only a link to
# /usr/include/NAME (header-only libraries of the build machine): the build
# must not search the build machine's /usr/include, whose C library headers
# would shadow mingw's. PROBE: a file below /usr/include that must be there.
function(kit_cross_headers target name probe)
  if(NOT EXISTS /usr/include/${probe})
    message(FATAL_ERROR "${probe} not in /usr/include: install its -dev package")
  endif()
  set(dir ${PROJECT_BINARY_DIR}/${name}-include)
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK /usr/include/${name} ${dir}/${name} SYMBOLIC)
  set_target_properties(${target} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${dir}
                                             INTERFACE_INCLUDE_DIRECTORIES ${dir})
endfunction()

# kit_use_nlohmann_json(): the interface target kit_nlohmann_json, the JSON
# library (header-only, Debian's nlohmann-json3-dev).
function(kit_use_nlohmann_json)
  if(TARGET kit_nlohmann_json)
    return()
  endif()
  add_library(kit_nlohmann_json INTERFACE IMPORTED GLOBAL)
  if(CMAKE_CROSSCOMPILING)
    kit_cross_headers(kit_nlohmann_json nlohmann nlohmann/json.hpp)
  else()
    find_package(nlohmann_json 3 REQUIRED)
    target_link_libraries(kit_nlohmann_json INTERFACE nlohmann_json::nlohmann_json)
  endif()
endfunction()

# kit_use_fmt(): the interface target kit_fmt, {fmt} in its header-only mode
# (Debian's libfmt-dev), which serves the cross build too.
function(kit_use_fmt)
  if(TARGET kit_fmt)
    return()
  endif()
  add_library(kit_fmt INTERFACE IMPORTED GLOBAL)
  if(CMAKE_CROSSCOMPILING)
    kit_cross_headers(kit_fmt fmt fmt/format.h)
    set_property(TARGET kit_fmt APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
  else()
    find_package(fmt REQUIRED)
    target_link_libraries(kit_fmt INTERFACE fmt::fmt-header-only)
  endif()
endfunction()

# kit_use_boost(): the interface target kit_boost, Boost's header-only
# libraries (Asio, Beast; Debian's libboost-dev).
function(kit_use_boost)
  if(TARGET kit_boost)
    return()
  endif()
  add_library(kit_boost INTERFACE IMPORTED GLOBAL)
  if(CMAKE_CROSSCOMPILING)
    kit_cross_headers(kit_boost boost boost/version.hpp)
  else()
    find_package(Boost REQUIRED)
    target_link_libraries(kit_boost INTERFACE Boost::boost)
  endif()
endfunction()
