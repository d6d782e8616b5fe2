# Shell completions and the manual page, generated from the command-line grammar at
# build time, and what `cmake --install` and the Debian package put where.
include(GNUInstallDirs)

install(TARGETS mirelo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/TODO.txt ${CMAKE_SOURCE_DIR}/docs/json.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Windows has neither these shells' completion folders nor man pages, and a cross build
# would have to run the generator under emulation for files the native build makes alike.
if(WIN32 OR CMAKE_CROSSCOMPILING)
  return()
endif()

# A build tool, never shipped: it runs the grammar once and writes the four files.
add_executable(mirelo-shell-docs ${CMAKE_SOURCE_DIR}/tools/shell_docs.cpp)
target_link_libraries(mirelo-shell-docs PRIVATE mirelo_core mirelo_version mirelo_roots)

set(MIRELO_SHELL_DOCS_DIR ${CMAKE_BINARY_DIR}/shell-docs)
set(MIRELO_SHELL_DOCS
  ${MIRELO_SHELL_DOCS_DIR}/mirelo.bash ${MIRELO_SHELL_DOCS_DIR}/_mirelo
  ${MIRELO_SHELL_DOCS_DIR}/mirelo.fish ${MIRELO_SHELL_DOCS_DIR}/mirelo.1)
add_custom_command(OUTPUT ${MIRELO_SHELL_DOCS}
  COMMAND mirelo-shell-docs ${MIRELO_SHELL_DOCS_DIR}
  DEPENDS mirelo-shell-docs
  COMMENT "Generating the shell completions and the manual page")
add_custom_target(shell-docs ALL DEPENDS ${MIRELO_SHELL_DOCS})

# Debian's zsh reads packaged functions from vendor-completions only; a local prefix
# uses the site-functions folder that zsh searches by default.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(MIRELO_ZSH_DEFAULT_DIR ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
else()
  set(MIRELO_ZSH_DEFAULT_DIR ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
endif()
set(MIRELO_ZSH_COMPLETION_DIR ${MIRELO_ZSH_DEFAULT_DIR}
  CACHE STRING "Where the zsh completion function goes")

install(FILES ${MIRELO_SHELL_DOCS_DIR}/mirelo.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME mirelo)
install(FILES ${MIRELO_SHELL_DOCS_DIR}/_mirelo DESTINATION ${MIRELO_ZSH_COMPLETION_DIR})
install(FILES ${MIRELO_SHELL_DOCS_DIR}/mirelo.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${MIRELO_SHELL_DOCS_DIR}/mirelo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# `cpack` in a build folder configured for /usr; scripts/test-deb.sh builds, installs and
# removes the package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirelo)
set(CPACK_PACKAGE_VERSION ${MIRELO_VERSION})
set(CPACK_PACKAGE_VENDOR Halvaro)
set(CPACK_PACKAGE_CONTACT "mirelo maintainers <mirelo@halvaro.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Develop Halvaro themes. One binary, no runtime setup.")
set(CPACK_PACKAGE_DESCRIPTION "Keeps a local theme directory in step with a remote Halvaro theme over \
the HTTPS Theme API, checks and packages themes offline, and updates itself.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://github.com/halvaro/mirelo)
# The program is fully static: the package depends on nothing.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
include(CPack)
