# Boot programs are written in NASM and embedded as byte arrays.
find_program(NASM_EXECUTABLE nasm REQUIRED)

# quorvex_boot_program(target source.asm SymbolName [included files...])
# Assembles source (relative to the repository root) into a flat binary and generates
# <build>/generated/boot/<SymbolName>.h holding
# `inline constexpr std::array<std::uint8_t, N> k<SymbolName>` before `target` compiles.
function(quorvex_boot_program target source symbol)
  get_filename_component(stem ${source} NAME_WE)
  set(bin ${PROJECT_BINARY_DIR}/boot/${stem}.bin)
  set(header ${PROJECT_BINARY_DIR}/generated/boot/${symbol}.h)
  add_custom_command(
    OUTPUT ${bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/boot
    COMMAND ${NASM_EXECUTABLE} -f bin -w+all -w+error -I${PROJECT_SOURCE_DIR}/ -o ${bin} ${PROJECT_SOURCE_DIR}/${source}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${ARGN}
    COMMENT "Assembling ${source}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${bin} -DOUTPUT=${header} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedBinary.cmake
    DEPENDS ${bin} ${PROJECT_SOURCE_DIR}/cmake/EmbedBinary.cmake
    VERBATIM)
  add_custom_target(boot_${symbol} DEPENDS ${header})
  add_dependencies(${target} boot_${symbol})
endfunction()
