file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(LENGTH "${hex}" hex_length)
math(EXPR length "${hex_length} / 2")
file(WRITE "${OUTPUT}"
"#include <cstddef>\n"
"namespace mirelo::support {\n"
"extern const unsigned char kCaBundle[];\n"
"extern const std::size_t kCaBundleSize;\n"
"const unsigned char kCaBundle[] = {${bytes}};\n"
"const std::size_t kCaBundleSize = ${length};\n"
"}\n")
