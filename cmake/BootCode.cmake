# Boot programs are written in NASM and embedded as byte arrays.
find_program(NASM_EXECUTABLE nasm REQUIRED)

# quorvex_boot_program(target source.asm SymbolName)
# Assembles source into a flat binary and generates <generated>/boot/<SymbolName>.h
# holding `inline constexpr std::array<std::uint8_t, N> k<SymbolName>`.
function(quorvex_boot_program target source symbol)
  get_filename_component(stem ${source} NAME_WE)
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/boot/${stem}.bin)
  set(header ${CMAKE_CURRENT_BINARY_DIR}/generated/boot/${symbol}.h)
  add_custom_command(
    OUTPUT ${bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/boot
    COMMAND ${NASM_EXECUTABLE} -f bin -w+all -w+error -o ${bin} ${CMAKE_CURRENT_SOURCE_DIR}/${source}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source}
    COMMENT "Assembling ${source}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${bin} -DOUTPUT=${header} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedBinary.cmake
    DEPENDS ${bin} ${PROJECT_SOURCE_DIR}/cmake/EmbedBinary.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${header})
endfunction()
