# Turns a PEM root bundle into a source file, so TLS verification never depends on
# the machine's certificate store. The shipped program embeds the Mozilla roots of
# Debian's ca-certificates; only test builds embed anything else.
set(MIRELO_CA_BUNDLE_FILE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM root bundle to embed")
if(NOT EXISTS "${MIRELO_CA_BUNDLE_FILE}")
  message(FATAL_ERROR "Root bundle ${MIRELO_CA_BUNDLE_FILE} not found; install ca-certificates")
endif()

# Writes OUTPUT (a .cpp defining the embedded roots) from the PEM file INPUT.
function(mirelo_embed_roots input output)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output}
            -P ${CMAKE_SOURCE_DIR}/cmake/WriteCaBundle.cmake
    DEPENDS "${input}" ${CMAKE_SOURCE_DIR}/cmake/WriteCaBundle.cmake
    COMMENT "Embedding TLS root certificates from ${input}")
endfunction()

set(MIRELO_CA_BUNDLE_SOURCE "${CMAKE_BINARY_DIR}/generated/ca_bundle.cpp")
mirelo_embed_roots("${MIRELO_CA_BUNDLE_FILE}" "${MIRELO_CA_BUNDLE_SOURCE}")
