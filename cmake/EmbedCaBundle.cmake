# Turns the Mozilla root bundle shipped by ca-certificates into a source file,
# so TLS verification never depends on the machine's certificate store.
set(MIRELO_CA_BUNDLE_FILE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM root bundle to embed")
if(NOT EXISTS "${MIRELO_CA_BUNDLE_FILE}")
  message(FATAL_ERROR "Root bundle ${MIRELO_CA_BUNDLE_FILE} not found; install ca-certificates")
endif()
set(MIRELO_CA_BUNDLE_SOURCE "${CMAKE_BINARY_DIR}/generated/ca_bundle.cpp")
add_custom_command(
  OUTPUT "${MIRELO_CA_BUNDLE_SOURCE}"
  COMMAND ${CMAKE_COMMAND} -DINPUT=${MIRELO_CA_BUNDLE_FILE} -DOUTPUT=${MIRELO_CA_BUNDLE_SOURCE}
          -P ${CMAKE_SOURCE_DIR}/cmake/WriteCaBundle.cmake
  DEPENDS "${MIRELO_CA_BUNDLE_FILE}" ${CMAKE_SOURCE_DIR}/cmake/WriteCaBundle.cmake
  COMMENT "Embedding TLS root certificates")
