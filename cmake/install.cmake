# What `cmake --install` puts where, and the packages CPack makes of it:
# a Debian package from the native build, a zip from the Windows build.
# tools/package.sh makes both from Release builds.

set(ZUNDA_SUMMARY "backup and synchronisation of directory trees")

if(WIN32)
  # One folder, as a zip is unpacked on Windows: the program, its texts in
  # CR LF, the sample list in the ANSI code page.
  set(text_dir ${PROJECT_BINARY_DIR}/package-texts)
  find_program(ZUNDA_ICONV iconv REQUIRED)
  add_custom_command(
    OUTPUT ${text_dir}/README.txt ${text_dir}/LICENSE.txt ${text_dir}/jobs-sample.lst
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/README.md -DTARGET=${text_dir}/README.txt
            -DBOM=ON -P ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/LICENSE -DTARGET=${text_dir}/LICENSE.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/doc/jobs-sample-windows.lst
            -DTARGET=${text_dir}/jobs-sample.utf8 -P ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
    COMMAND ${ZUNDA_ICONV} -f UTF-8 -t CP1252 -o ${text_dir}/jobs-sample.lst ${text_dir}/jobs-sample.utf8
    DEPENDS README.md LICENSE doc/jobs-sample-windows.lst cmake/windows_text.cmake
    COMMENT "Texts of the Windows zip")
  add_custom_target(zunda_package_texts ALL
    DEPENDS ${text_dir}/README.txt ${text_dir}/LICENSE.txt ${text_dir}/jobs-sample.lst)

  install(TARGETS zunda RUNTIME DESTINATION .)
  install(FILES ${text_dir}/README.txt ${text_dir}/LICENSE.txt ${text_dir}/jobs-sample.lst DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME zunda-${PROJECT_VERSION}-win64)
else()
  include(GNUInstallDirs)
  # The manual page carries the version; it and the change log are
  # installed compressed, as Debian wants them and man reads them.
  configure_file(doc/zunda.1.in ${PROJECT_BINARY_DIR}/zunda.1 @ONLY)
  find_program(ZUNDA_GZIP gzip REQUIRED)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/zunda.1.gz
    COMMAND ${ZUNDA_GZIP} -9nc ${PROJECT_BINARY_DIR}/zunda.1 > ${PROJECT_BINARY_DIR}/zunda.1.gz
    DEPENDS ${PROJECT_BINARY_DIR}/zunda.1
    COMMENT "Manual page zunda.1.gz")
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
    COMMAND ${ZUNDA_GZIP} -9nc ${PROJECT_SOURCE_DIR}/doc/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
    DEPENDS doc/changelog
    COMMENT "Change log changelog.gz")
  add_custom_target(zunda_manual ALL DEPENDS ${PROJECT_BINARY_DIR}/zunda.1.gz ${PROJECT_BINARY_DIR}/changelog.gz)

  install(TARGETS zunda RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/zunda.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES doc/copyright ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES doc/jobs-sample.lst DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  install(FILES completion/zunda DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # dpkg-shlibdeps finds the libraries the binary needs.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "trash-cli")
  # The summary above is the first line; this text follows it.
  set(CPACK_PACKAGE_DESCRIPTION "ZUNDA compares a source tree with a target tree by the files' last-write
times and adds new files, refreshes changed ones, copies everything,
mirrors the source into the target, or copies into dated folders or
under dated names. It can keep replaced and deleted files as dated old
versions, sync both ways, ask before each file, or only show what it
would do. Jobs are given on the command line or kept in list files.
Deleted files go to the desktop's trash.")
endif()

set(CPACK_PACKAGE_NAME zunda)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ZUNDA")
set(CPACK_PACKAGE_CONTACT "ZUNDA maintainers <zunda@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${ZUNDA_SUMMARY})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build[^/]*/" "/dist/" "/\\\\.git/")
# Refuses packages from any other build than Release.
set(ZUNDA_PACKAGE_BUILD_TYPE ${CMAKE_BUILD_TYPE})
configure_file(cmake/cpack_checks.cmake.in ${PROJECT_BINARY_DIR}/cpack_checks.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_checks.cmake)
include(CPack)
