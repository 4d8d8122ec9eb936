# The Windows release: the programs and the README in one zip, left in the build tree.
# The programs go in stripped; those of this build that exist are taken.
set(QUORVEX_RELEASE_ZIP ${PROJECT_BINARY_DIR}/quorvex-${PROJECT_VERSION}-windows-x86_64.zip)
set(QUORVEX_RELEASE_STAGE ${PROJECT_BINARY_DIR}/release)
set(QUORVEX_RELEASE_STEPS)
set(QUORVEX_RELEASE_FILES)
foreach(program quorvex-cli Quorvex)
  if(TARGET ${program})
    list(APPEND QUORVEX_RELEASE_STEPS
      COMMAND ${CMAKE_STRIP} -o ${QUORVEX_RELEASE_STAGE}/$<TARGET_FILE_NAME:${program}> $<TARGET_FILE:${program}>)
    list(APPEND QUORVEX_RELEASE_FILES ${QUORVEX_RELEASE_STAGE}/$<TARGET_FILE_NAME:${program}>)
    list(APPEND QUORVEX_RELEASE_PROGRAMS ${program})
  endif()
endforeach()
add_custom_command(OUTPUT ${QUORVEX_RELEASE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUORVEX_RELEASE_STAGE} ${QUORVEX_RELEASE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORVEX_RELEASE_STAGE}
  ${QUORVEX_RELEASE_STEPS}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${QUORVEX_RELEASE_STAGE}/README.md
  COMMAND zip -j -q ${QUORVEX_RELEASE_ZIP} ${QUORVEX_RELEASE_FILES} ${QUORVEX_RELEASE_STAGE}/README.md
  DEPENDS ${QUORVEX_RELEASE_PROGRAMS} ${PROJECT_SOURCE_DIR}/README.md
  COMMENT "Packing the Windows release")
add_custom_target(windows-release ALL DEPENDS ${QUORVEX_RELEASE_ZIP})
