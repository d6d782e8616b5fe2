# Writes OUTPUT, a .cpp defining the bytes of the PEM bundle INPUT. With ALLOWED_DIR, fails
# unless INPUT holds certificates only and each is one of the files ALLOWED_DIR/*.crt.

set(pem_pattern "-----BEGIN CERTIFICATE-----[^-]*-----END CERTIFICATE-----")

# The certificates of a PEM text, each as its base64 body without line breaks.
function(certificates_of text out)
  string(REGEX MATCHALL "${pem_pattern}" blocks "${text}")
  set(bodies "")
  foreach(block IN LISTS blocks)
    string(REGEX REPLACE "-----[A-Z ]+-----|[ \t\r\n]" "" body "${block}")
    list(APPEND bodies "${body}")
  endforeach()
  set(${out} "${bodies}" PARENT_SCOPE)
endfunction()

# The subject of a certificate, when openssl is at hand, for a readable failure.
function(describe_certificate body out)
  string(SHA256 digest "${body}")
  set(${out} "SHA-256 of its base64 text ${digest}" PARENT_SCOPE)
  find_program(openssl openssl)
  if(NOT openssl)
    return()
  endif()
  file(WRITE "${OUTPUT}.check.pem" "-----BEGIN CERTIFICATE-----\n${body}\n-----END CERTIFICATE-----\n")
  execute_process(COMMAND ${openssl} x509 -noout -subject -in "${OUTPUT}.check.pem"
                  OUTPUT_VARIABLE subject OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  file(REMOVE "${OUTPUT}.check.pem")
  if(NOT failed)
    set(${out} "${subject}, SHA-256 of its base64 text ${digest}" PARENT_SCOPE)
  endif()
endfunction()

function(check_only_allowed_roots text)
  string(REGEX REPLACE "${pem_pattern}" "" rest "${text}")
  if(rest MATCHES "-----BEGIN")
    message(FATAL_ERROR "${INPUT} holds a PEM block that is not a certificate; only roots from "
                        "${ALLOWED_DIR} may be embedded")
  endif()
  file(GLOB allowed_files "${ALLOWED_DIR}/*.crt")
  set(allowed "")
  foreach(file IN LISTS allowed_files)
    file(READ "${file}" pem)
    certificates_of("${pem}" bodies)
    list(APPEND allowed ${bodies})
  endforeach()
  certificates_of("${text}" embedded)
  list(LENGTH embedded count)
  if(count EQUAL 0)
    message(FATAL_ERROR "${INPUT} holds no certificate")
  endif()
  set(strangers "")
  foreach(body IN LISTS embedded)
    list(FIND allowed "${body}" found)
    if(found EQUAL -1)
      describe_certificate("${body}" description)
      string(APPEND strangers "\n  ${description}")
    endif()
  endforeach()
  if(strangers)
    message(FATAL_ERROR "${INPUT} holds roots that are not among the Mozilla roots of "
                        "${ALLOWED_DIR}; a shipped build must not trust them:${strangers}")
  endif()
endfunction()

if(ALLOWED_DIR)
  file(READ "${INPUT}" text)
  check_only_allowed_roots("${text}")
endif()

file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(LENGTH "${hex}" hex_length)
math(EXPR length "${hex_length} / 2")
file(WRITE "${OUTPUT}"
"#include <cstddef>\n"
"namespace mirelo::support {\n"
"extern const unsigned char kCaBundle[];\n"
"extern const std::size_t kCaBundleSize;\n"
"const unsigned char kCaBundle[] = {${bytes}};\n"
"const std::size_t kCaBundleSize = ${length};\n"
"}\n")
