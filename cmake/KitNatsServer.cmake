# The bus daemon of the Windows kit, nats-server.exe, cross-built in the
# `windows` preset from the nats-server Debian ships
# (golang-github-nats-io-nats-server-dev and the -dev packages of its Go
# dependencies in /usr/share/gocode) by Debian's Go toolchain (golang-go):
#   GOOS=windows GOARCH=amd64 GO111MODULE=off go build github.com/nats-io/nats-server
# with cmake/windows/nats-server/src first on GOPATH: the three Windows
# packages Debian's golang.org/x/sys leaves out, as stand-ins
# (cmake/windows/nats-server/README.md). Go's cache stays in the build
# folder; nothing is downloaded. The output is an ordinary custom command's:
# a second build does nothing.
find_program(KIT_GO go PATHS /usr/lib/go/bin NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(KIT_GOCODE /usr/share/gocode CACHE PATH "Debian's Go sources (the -dev packages)")
if(NOT EXISTS ${KIT_GOCODE}/src/github.com/nats-io/nats-server/main.go)
  message(FATAL_ERROR "no nats-server sources in ${KIT_GOCODE} "
                      "(install golang-github-nats-io-nats-server-dev: scripts/install-deps)")
endif()

set(KIT_NATS_SERVER_EXE ${CMAKE_BINARY_DIR}/nats-server/nats-server.exe)
set(stand_ins ${PROJECT_SOURCE_DIR}/cmake/windows/nats-server)
file(GLOB_RECURSE stand_in_sources CONFIGURE_DEPENDS ${stand_ins}/src/*.go)
set(go_env
  GOPATH=${stand_ins}:${KIT_GOCODE} GOCACHE=${CMAKE_BINARY_DIR}/nats-server/go-cache
  GOMODCACHE=${CMAKE_BINARY_DIR}/nats-server/go-mod GOENV=off GOFLAGS=-trimpath
  GO111MODULE=off GOPROXY=off CGO_ENABLED=0 GOOS=windows GOARCH=amd64)
add_custom_command(OUTPUT ${KIT_NATS_SERVER_EXE}
  COMMAND ${CMAKE_COMMAND} -E env ${go_env}
          ${KIT_GO} build -o ${KIT_NATS_SERVER_EXE} github.com/nats-io/nats-server
  DEPENDS ${stand_in_sources} ${KIT_GOCODE}/src/github.com/nats-io/nats-server/main.go
  COMMENT "nats-server.exe from Debian's sources (Go, GOOS=windows)"
  VERBATIM)
add_custom_target(nats_server_exe ALL DEPENDS ${KIT_NATS_SERVER_EXE})
