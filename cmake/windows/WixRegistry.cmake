# cmake -DCLI=... -DBUILD=... -DOUT=... -P WixRegistry.cmake
# The installer's registry rows of a component build, as a WiX include: what
# `velmora-cli --build BUILD wxs` prints from the type description, the same
# table DllRegisterServer writes (messaging/CommTibRvTypes.cpp).
execute_process(COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
                        ${CLI} --build ${BUILD} wxs
                OUTPUT_VARIABLE rows RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR rows STREQUAL "")
  message(FATAL_ERROR "${CLI} --build ${BUILD} wxs failed (${status})")
endif()
file(WRITE ${OUT} "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Include>\n${rows}</Include>\n")
