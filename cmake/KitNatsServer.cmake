# The bus daemon of the Windows kit, nats-server.exe, cross-built in the
# `windows` preset from the nats-server Debian ships
# (golang-github-nats-io-nats-server-dev and the -dev packages of its Go
# dependencies in /usr/share/gocode) by Debian's Go toolchain (golang-go):
#   GOOS=windows GOARCH=amd64 GO111MODULE=off go build github.com/nats-io/nats-server
# with third_party/golang-x-sys first on GOPATH: the Windows part of
# golang.org/x/sys at v0.3.0, the version Debian built its server with, which
# Debian's package leaves out (windows/, with the internal/ package it
# imports, since Go lets a package import an internal one of its own tree
# only). Go's cache stays in the build folder; nothing is downloaded. The output is an ordinary custom command's:
# a second build does nothing.
find_program(KIT_GO go PATHS /usr/lib/go/bin NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(KIT_GOCODE /usr/share/gocode CACHE PATH "Debian's Go sources (the -dev packages)")
if(NOT EXISTS ${KIT_GOCODE}/src/github.com/nats-io/nats-server/main.go)
  message(FATAL_ERROR "no nats-server sources in ${KIT_GOCODE} "
                      "(install golang-github-nats-io-nats-server-dev: scripts/install-deps)")
endif()

set(KIT_NATS_SERVER_EXE ${CMAKE_BINARY_DIR}/nats-server/nats-server.exe)
set(x_sys ${PROJECT_SOURCE_DIR}/third_party/golang-x-sys)
file(GLOB_RECURSE x_sys_sources CONFIGURE_DEPENDS ${x_sys}/src/*.go)
set(go_env
  GOPATH=${x_sys}:${KIT_GOCODE} GOCACHE=${CMAKE_BINARY_DIR}/nats-server/go-cache
  GOMODCACHE=${CMAKE_BINARY_DIR}/nats-server/go-mod GOENV=off GOFLAGS=-trimpath
  GO111MODULE=off GOPROXY=off CGO_ENABLED=0 GOOS=windows GOARCH=amd64)
add_custom_command(OUTPUT ${KIT_NATS_SERVER_EXE}
  COMMAND ${CMAKE_COMMAND} -E env ${go_env}
          ${KIT_GO} build -o ${KIT_NATS_SERVER_EXE} github.com/nats-io/nats-server
  DEPENDS ${x_sys_sources} ${KIT_GOCODE}/src/github.com/nats-io/nats-server/main.go
  COMMENT "nats-server.exe from Debian's sources (Go, GOOS=windows)"
  VERBATIM)
add_custom_target(nats_server_exe ALL DEPENDS ${KIT_NATS_SERVER_EXE})

# The Debian packages whose code goes into nats-server.exe (go list -deps,
# each folder's package by dpkg), Go's own runtime and library among them:
# their copyright files, which hold their licences, ship beside the program
# (doc\licences\ of the installer, licences\ of the zip); NOTICE names each
# (the test windows.natsserver.licences holds it to that).
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${go_env}
          ${KIT_GO} list -deps -f "{{if not .Standard}}{{.Dir}}{{end}}" github.com/nats-io/nats-server
  OUTPUT_VARIABLE dep_dirs RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${go_env} ${KIT_GO} env GOROOT
                OUTPUT_VARIABLE goroot OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "go list -deps github.com/nats-io/nats-server failed")
endif()
string(REPLACE "\n" ";" dep_dirs "${dep_dirs}")
file(REAL_PATH ${goroot}/src/runtime/proc.go runtime_source)
list(APPEND dep_dirs ${runtime_source})
set(KIT_NATS_SERVER_PACKAGES "")
foreach(dir IN LISTS dep_dirs)
  if(dir MATCHES "^${x_sys}/") # vendored: its licence comes below
    continue()
  endif()
  execute_process(COMMAND dpkg-query -S ${dir} OUTPUT_VARIABLE owner RESULT_VARIABLE found
                  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT found EQUAL 0)
    message(FATAL_ERROR "nats-server.exe takes ${dir}, which no Debian package holds")
  endif()
  string(REGEX REPLACE ":.*" "" owner "${owner}")
  list(APPEND KIT_NATS_SERVER_PACKAGES ${owner})
endforeach()
list(REMOVE_DUPLICATES KIT_NATS_SERVER_PACKAGES)
list(SORT KIT_NATS_SERVER_PACKAGES)
set(KIT_NATS_SERVER_LICENCES "")
foreach(package IN LISTS KIT_NATS_SERVER_PACKAGES)
  set(copyright /usr/share/doc/${package}/copyright)
  if(NOT EXISTS ${copyright})
    message(FATAL_ERROR "no ${copyright}")
  endif()
  configure_file(${copyright} ${CMAKE_BINARY_DIR}/nats-server/licences/${package}.txt COPYONLY)
  list(APPEND KIT_NATS_SERVER_LICENCES ${CMAKE_BINARY_DIR}/nats-server/licences/${package}.txt)
endforeach()
configure_file(${x_sys}/LICENSE ${CMAKE_BINARY_DIR}/nats-server/licences/golang-x-sys-windows.txt
               COPYONLY)
list(APPEND KIT_NATS_SERVER_LICENCES ${CMAKE_BINARY_DIR}/nats-server/licences/golang-x-sys-windows.txt)
message(STATUS "nats-server.exe holds the code of: ${KIT_NATS_SERVER_PACKAGES} "
               "and golang.org/x/sys/windows (third_party/golang-x-sys)")
