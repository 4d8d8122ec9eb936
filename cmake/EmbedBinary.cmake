# Turns INPUT (a binary file) into a C++ header OUTPUT declaring k${SYMBOL}.
file(READ ${INPUT} content HEX)
string(LENGTH "${content}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated from ${INPUT}; do not edit.\n#pragma once\n#include <array>\n#include <cstdint>\n\n"
"namespace quorvex {\ninline constexpr std::array<std::uint8_t, ${size}> k${SYMBOL} = {\n    ${bytes}\n};\n}  // namespace quorvex\n")
