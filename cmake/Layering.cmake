# The core's layering, enforced by the compiler. CMake alone cannot hide a header from a
# target whose includes are rooted at the repository, so every core library compiles against
# an include root of its own, made in the build tree at configure time: links to the folders
# it may use and nothing else. An include of any other subsystem is then a missing file.

# The headers of app/ that any subsystem may include (docs/ARCHITECTURE.md).
set(QUORVEX_SHARED_APP_HEADERS texts.h text_table.h message_box.h page_view.h job_runner.h)

# quorvex_include_root(target [folder...]): compiles target against a root holding the
# named folders and, unless app is one of them, an app/ holding only the shared headers.
function(quorvex_include_root target)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${target})
  # Made anew each time, so a folder taken out of the table is gone from the root as well.
  # REMOVE_RECURSE removes links without following them.
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(folder ${ARGN})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  if(NOT "app" IN_LIST ARGN)
    file(MAKE_DIRECTORY ${root}/app)
    foreach(header ${QUORVEX_SHARED_APP_HEADERS})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/app/${header} ${root}/app/${header} SYMBOLIC)
    endforeach()
  endif()
  target_include_directories(${target} PRIVATE ${root} ${PROJECT_BINARY_DIR}/generated)
endfunction()

# quorvex_subsystem_closure(out subsystem): the subsystems that one uses, directly or through
# another, from the quorvex_uses_<name> lists. A header of a used subsystem may include what
# that one uses, so the include root needs all of them.
function(quorvex_subsystem_closure out subsystem)
  set(closure)
  set(pending ${quorvex_uses_${subsystem}})
  while(pending)
    list(POP_FRONT pending next)
    if(NOT next IN_LIST closure)
      list(APPEND closure ${next})
      list(APPEND pending ${quorvex_uses_${next}})
    endif()
  endwhile()
  set(${out} ${closure} PARENT_SCOPE)
endfunction()

# quorvex_core_subsystem(name [used...]): the static library quorvex_<name>, linked to the
# subsystems it uses directly and to the shared app headers, compiled against its own root.
function(quorvex_core_subsystem name)
  add_library(quorvex_${name} STATIC)
  set(links quorvex_app_texts)
  foreach(used ${ARGN})
    if(EXISTS ${PROJECT_SOURCE_DIR}/${used}/CMakeLists.txt)
      list(APPEND links quorvex_${used})
    endif()
  endforeach()
  target_link_libraries(quorvex_${name} PUBLIC ${links})
  quorvex_subsystem_closure(closure ${name})
  set(folders ${name})
  foreach(used ${closure})
    if(EXISTS ${PROJECT_SOURCE_DIR}/${used}/CMakeLists.txt)
      list(APPEND folders ${used})
    endif()
  endforeach()
  quorvex_include_root(quorvex_${name} ${folders})
endfunction()
