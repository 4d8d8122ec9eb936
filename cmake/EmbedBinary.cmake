# Turns INPUT (a binary file) into a C++ header OUTPUT declaring k${SYMBOL} and
# k${SYMBOL}Digest, the SHA-256 of the bytes as the build made them, which the program
# checks its copy against when it starts and before it writes them.
file(READ ${INPUT} content HEX)
file(SHA256 ${INPUT} digest)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," digestBytes "${digest}")
string(LENGTH "${content}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated from ${INPUT}; do not edit.\n#pragma once\n#include <array>\n#include <cstdint>\n\n"
"namespace quorvex {\ninline constexpr std::array<std::uint8_t, ${size}> k${SYMBOL} = {\n    ${bytes}\n};\n"
"inline constexpr std::array<std::uint8_t, 32> k${SYMBOL}Digest = {${digestBytes}};\n}  // namespace quorvex\n")
