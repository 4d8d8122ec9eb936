# The Windows release: quorvex-cli.exe and its README in one zip, left in the build tree
# (quorvex-<version>-windows-x86_64.zip), made with every build. The zip carries the
# programs without their debugging sections.
set(QUORVEX_RELEASE_NAME quorvex-${PROJECT_VERSION}-windows-x86_64)
set(QUORVEX_RELEASE_DIR ${PROJECT_BINARY_DIR}/release/${QUORVEX_RELEASE_NAME})
set(QUORVEX_RELEASE_ZIP ${PROJECT_BINARY_DIR}/${QUORVEX_RELEASE_NAME}.zip)
set(QUORVEX_RELEASE_TARGETS quorvex-cli)
# The Win32 sheet joins the zip once it is built.
if(TARGET Quorvex)
  list(APPEND QUORVEX_RELEASE_TARGETS Quorvex)
endif()
set(strip_commands)
foreach(program ${QUORVEX_RELEASE_TARGETS})
  list(APPEND strip_commands COMMAND ${CMAKE_STRIP} --strip-debug -o
       ${QUORVEX_RELEASE_DIR}/$<TARGET_FILE_NAME:${program}> $<TARGET_FILE:${program}>)
endforeach()
add_custom_command(
  OUTPUT ${QUORVEX_RELEASE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUORVEX_RELEASE_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORVEX_RELEASE_DIR}
  ${strip_commands}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/resources/windows/README.txt ${QUORVEX_RELEASE_DIR}
  COMMAND ${CMAKE_COMMAND} -E chdir ${PROJECT_BINARY_DIR}/release
          ${CMAKE_COMMAND} -E tar cf ${QUORVEX_RELEASE_ZIP} --format=zip ${QUORVEX_RELEASE_NAME}
  DEPENDS ${QUORVEX_RELEASE_TARGETS} ${PROJECT_SOURCE_DIR}/resources/windows/README.txt
  COMMENT "Packing ${QUORVEX_RELEASE_NAME}.zip"
  VERBATIM)
add_custom_target(quorvex_release_zip ALL DEPENDS ${QUORVEX_RELEASE_ZIP})
