# The captions the dialog templates carry: the Chinese form of each text, read from the
# program's one text table (app/text_table.h) while CMake configures, so that the templates
# and the pages never disagree. Sets QUORVEX_TEMPLATE_<TextId> for each name given.
function(quorvex_template_texts table)
  file(READ ${table} source)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  foreach(id ${ARGN})
    # {TextId::Id, "English", "Chinese"}, the two forms perhaps on lines of their own.
    if(NOT source MATCHES "\\{TextId::${id},[ \t\r\n]*\"[^\"]*\",[ \t\r\n]*\"([^\"]*)\"\\}")
      message(FATAL_ERROR "No single-line text ${id} in ${table}")
    endif()
    # A resource script doubles a quote inside a string.
    string(REPLACE "\"" "\"\"" caption "${CMAKE_MATCH_1}")
    set(QUORVEX_TEMPLATE_${id} "${caption}" PARENT_SCOPE)
  endforeach()
endfunction()
