# Turns PEM roots into a source file, so TLS verification never depends on the machine's
# certificate store. The shipped program embeds only the Mozilla roots of Debian's
# ca-certificates, read from the package's own folder: the merged system bundle also holds
# whatever CA was added locally to the build machine, and every user would trust it.
# Only test builds embed anything else.
set(MIRELO_MOZILLA_ROOTS_DIR "/usr/share/ca-certificates/mozilla" CACHE PATH
  "ca-certificates' folder of Mozilla roots: the only roots a shipped build may embed")
# Empty: embed the whole folder. A bundle named here is embedded only if every certificate
# in it is one of the folder's. (Named apart from the old MIRELO_CA_BUNDLE_FILE, whose cached
# value was the merged system bundle.)
set(MIRELO_EMBED_CA_BUNDLE "" CACHE FILEPATH "PEM root bundle to embed instead of the Mozilla folder")
file(GLOB MIRELO_MOZILLA_ROOTS CONFIGURE_DEPENDS "${MIRELO_MOZILLA_ROOTS_DIR}/*.crt")
if(NOT MIRELO_MOZILLA_ROOTS)
  message(FATAL_ERROR "No roots in ${MIRELO_MOZILLA_ROOTS_DIR}; install ca-certificates")
endif()

# Writes OUTPUT (a .cpp defining the embedded roots) from the PEM file INPUT. With
# ALLOWED_DIR, the build fails unless every certificate in INPUT is one of that folder's.
function(mirelo_embed_roots input output)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "ALLOWED_DIR" "")
  set(check "")
  set(check_inputs "")
  if(arg_ALLOWED_DIR)
    set(check "-DALLOWED_DIR=${arg_ALLOWED_DIR}")
    set(check_inputs ${MIRELO_MOZILLA_ROOTS})
  endif()
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} ${check}
            -P ${CMAKE_SOURCE_DIR}/cmake/WriteCaBundle.cmake
    DEPENDS "${input}" ${check_inputs} ${CMAKE_SOURCE_DIR}/cmake/WriteCaBundle.cmake
    COMMENT "Embedding TLS root certificates from ${input}")
endfunction()

if(MIRELO_EMBED_CA_BUNDLE)
  set(MIRELO_CA_BUNDLE_INPUT "${MIRELO_EMBED_CA_BUNDLE}")
else()
  # The folder's files joined into one bundle, in name order, rewritten when one changes.
  set(MIRELO_CA_BUNDLE_INPUT "${CMAKE_BINARY_DIR}/generated/mozilla_roots.pem")
  add_custom_command(
    OUTPUT "${MIRELO_CA_BUNDLE_INPUT}"
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${MIRELO_CA_BUNDLE_INPUT} -DDIR=${MIRELO_MOZILLA_ROOTS_DIR}
            -P ${CMAKE_SOURCE_DIR}/cmake/JoinCaFiles.cmake
    DEPENDS ${MIRELO_MOZILLA_ROOTS} ${CMAKE_SOURCE_DIR}/cmake/JoinCaFiles.cmake
    COMMENT "Joining the Mozilla roots of ${MIRELO_MOZILLA_ROOTS_DIR}")
endif()
set(MIRELO_CA_BUNDLE_SOURCE "${CMAKE_BINARY_DIR}/generated/ca_bundle.cpp")
mirelo_embed_roots("${MIRELO_CA_BUNDLE_INPUT}" "${MIRELO_CA_BUNDLE_SOURCE}"
  ALLOWED_DIR "${MIRELO_MOZILLA_ROOTS_DIR}")
