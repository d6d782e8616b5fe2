# Every library mirelo links is a static archive from one prefix that
# scripts/build-deps.sh fills (and caches); header-only libraries come from the
# system's -dev packages. The result is imported targets under mirelo::.
set(MIRELO_TARGET "linux-amd64" CACHE STRING "Platform the dependencies are built for")
set(MIRELO_DEPS_PREFIX "" CACHE PATH "Prefix from scripts/build-deps.sh (empty: run it at every configure)")

# The script answers from its cache in a fraction of a second, and asking it each time
# follows a change of its recipe or of a Debian package without a stale prefix.
set(deps_prefix "${MIRELO_DEPS_PREFIX}")
if(NOT deps_prefix)
  message(STATUS "Building or finding the static dependencies for ${MIRELO_TARGET}")
  execute_process(
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-deps.sh ${MIRELO_TARGET}
    OUTPUT_VARIABLE deps_output
    RESULT_VARIABLE deps_status)
  if(NOT deps_status EQUAL 0)
    message(FATAL_ERROR "scripts/build-deps.sh ${MIRELO_TARGET} failed")
  endif()
  string(STRIP "${deps_output}" deps_output)
  string(REGEX REPLACE ".*\n" "" deps_prefix "${deps_output}")
endif()
if(NOT EXISTS "${deps_prefix}/.complete")
  message(FATAL_ERROR "${deps_prefix} is not a finished dependency prefix")
endif()
message(STATUS "Static dependencies: ${deps_prefix}")

# One imported static library per archive, with the prefix's headers (they go first, so a
# system -dev package cannot shadow them); a missing archive stops the configure step.
function(mirelo_static_library name archive)
  set(path "${deps_prefix}/lib/${archive}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${path} is missing; rerun scripts/build-deps.sh ${MIRELO_TARGET}")
  endif()
  add_library(mirelo::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(mirelo::${name} PROPERTIES IMPORTED_LOCATION "${path}"
    INTERFACE_INCLUDE_DIRECTORIES "${deps_prefix}/include")
  if(ARGN)
    set_target_properties(mirelo::${name} PROPERTIES INTERFACE_LINK_LIBRARIES "${ARGN}")
  endif()
endfunction()

# The prefix holds every archive and header, header-only libraries included, so a cross build
# (windows-amd64, linux-arm64) never sees the build machine's own.
list(APPEND CMAKE_FIND_ROOT_PATH "${deps_prefix}")
list(APPEND CMAKE_PREFIX_PATH "${deps_prefix}")
find_package(Threads REQUIRED)
if(MIRELO_TARGET MATCHES "^windows-")
  # Windows: SHA-256 and TLS are the system's.
  add_library(mirelo::crypto INTERFACE IMPORTED GLOBAL)
  set_target_properties(mirelo::crypto PROPERTIES INTERFACE_LINK_LIBRARIES bcrypt)
  mirelo_static_library(z libz.a)
  mirelo_static_library(yaml libyaml.a)
  set_property(TARGET mirelo::yaml APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS YAML_DECLARE_STATIC)
  mirelo_static_library(idn2 libidn2.a)
  set_property(TARGET mirelo::idn2 APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS IDN2_STATIC)
  mirelo_static_library(curl libcurl.a ws2_32 crypt32 secur32 bcrypt iphlpapi advapi32 Threads::Threads)
else()
  # Linux: no libdl, since the program loads no code at run time.
  mirelo_static_library(crypto libcrypto.a Threads::Threads)
  mirelo_static_library(ssl libssl.a mirelo::crypto)
  mirelo_static_library(z libz.a)
  mirelo_static_library(yaml libyaml.a)
  mirelo_static_library(unistring libunistring.a)
  mirelo_static_library(idn2 libidn2.a mirelo::unistring)
  mirelo_static_library(cares libcares.a)
  mirelo_static_library(curl libcurl.a mirelo::ssl mirelo::crypto mirelo::cares Threads::Threads)
endif()
set_property(TARGET mirelo::curl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
foreach(name CLI11::CLI11 nlohmann_json::nlohmann_json mirelo::tomlplusplus)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${deps_prefix}/include")
endforeach()
set_property(TARGET mirelo::tomlplusplus APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS TOML_HEADER_ONLY=1)
