# cmake -DINPUT=FILE -DOUTPUT=FILE.cpp -DNAME=kName -P EmbedWebFile.cmake
# Writes a C++ source defining the std::string_view NAME that holds INPUT's bytes, each
# written as \xNN (one escape after another, so that none runs into the next).
file(READ "${INPUT}" hex HEX)
file(SIZE "${INPUT}" size)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
file(WRITE "${OUTPUT}.new"
  "// Made by EmbedWebFile.cmake from ${INPUT}; do not edit.\n"
  "#include \"console/web/ConsoleWebFiles.h\"\n\n"
  "const std::string_view ${NAME}{\"${bytes}\", ${size}};\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
