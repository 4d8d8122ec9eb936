# What `cmake --install` (make install) puts where, and the .deb that `cpack -G DEB` makes
# of the same: the two programs, their manual pages, the polkit action that lets a user run
# the sheet as root, the desktop entry and the icons.
include(GNUInstallDirs)

set(QUORVEX_INSTALLED_PROGRAM "${CMAKE_INSTALL_FULL_BINDIR}/quorvex")
# polkit reads actions from /usr/share/polkit-1/actions only, whatever the prefix.
set(QUORVEX_POLICY_NAME "io.quorvex.quorvex.policy")
set(QUORVEX_POLICY_FILE "/usr/share/polkit-1/actions/${QUORVEX_POLICY_NAME}")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(QUORVEX_POLICY_DESTINATION "${CMAKE_INSTALL_DATADIR}/polkit-1/actions")
else()
  set(QUORVEX_POLICY_DESTINATION "/usr/share/polkit-1/actions")
endif()

install(TARGETS quorvex-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual pages, compressed as Debian keeps them (man reads them either way); the GUI's
# only with the GUI.
set(QUORVEX_MAN_PAGES quorvex-cli.1)
if(TARGET quorvex)
  list(APPEND QUORVEX_MAN_PAGES quorvex.1)
endif()
find_program(QUORVEX_GZIP gzip)
set(QUORVEX_MAN_FILES)
foreach(page ${QUORVEX_MAN_PAGES})
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page})
  if(QUORVEX_GZIP)
    set(built ${PROJECT_BINARY_DIR}/man/${page})
    # -n: no name or time stamp inside, so the package is the same from build to build.
    add_custom_command(OUTPUT ${built}.gz
                       COMMAND ${CMAKE_COMMAND} -E copy ${source} ${built}
                       COMMAND ${QUORVEX_GZIP} -9nf ${built}
                       DEPENDS ${source}
                       COMMENT "Compressing the manual page ${page}"
                       VERBATIM)
    list(APPEND QUORVEX_MAN_FILES ${built}.gz)
  else()
    list(APPEND QUORVEX_MAN_FILES ${source})
  endif()
endforeach()
add_custom_target(quorvex_man_pages ALL DEPENDS ${QUORVEX_MAN_FILES})
install(FILES ${QUORVEX_MAN_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(TARGET quorvex)
  # The program re-runs itself through pkexec only as the file the action names.
  target_compile_definitions(quorvex_gui_qt PRIVATE
    QUORVEX_INSTALLED_PROGRAM="${QUORVEX_INSTALLED_PROGRAM}"
    QUORVEX_POLICY_FILE="${QUORVEX_POLICY_FILE}")
  configure_file(${PROJECT_SOURCE_DIR}/resources/linux/${QUORVEX_POLICY_NAME}.in
                 ${PROJECT_BINARY_DIR}/resources/linux/${QUORVEX_POLICY_NAME} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/resources/linux/quorvex.desktop.in
                 ${PROJECT_BINARY_DIR}/resources/linux/quorvex.desktop @ONLY)

  install(TARGETS quorvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/resources/linux/${QUORVEX_POLICY_NAME} DESTINATION ${QUORVEX_POLICY_DESTINATION})
  install(FILES ${PROJECT_BINARY_DIR}/resources/linux/quorvex.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size 16 32 64)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/quorvex-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME quorvex.png)
  endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Prepares USB disks for hardware floppy-drive emulators")
set(CPACK_PACKAGE_CONTACT "Quorvex developers <quorvex@localhost>")
# The package installs where this build was configured to, so the action's path holds.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")
include(CPack)
