# Run as a script (cmake -P): writes OUT, a C++ file that holds the bytes of
# each file of FILES (names relative to DIR, separated by ";") and the table
# EmbeddedFiles.h declares, in namespace NAMESPACE. Used for files a program
# serves from memory (the control API's page and openapi.json), so nothing is
# read from disk at run time and no toolkit's resource system is needed.
set(text "// Generated from ${DIR} by cmake/KitEmbed.cmake: do not edit.\n")
string(APPEND text "#include \"EmbeddedFiles.h\"\n\nnamespace ${NAMESPACE} {\n\nnamespace {\n")
set(rows "")
set(index 0)
foreach(name IN LISTS FILES)
  file(READ "${DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Sixteen bytes a line; a trailing 0 keeps an empty file's array legal.
  string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line)
  string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
  string(APPEND text "const unsigned char kFile${index}[] = {\n    ${bytes}0};\n")
  string(APPEND rows "    {\"${name}\", kFile${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND text "\n} // namespace\n\nconst TEmbeddedFile kEmbeddedFiles[] = {\n${rows}};\n")
string(APPEND text "const size_t kEmbeddedFileCount = ${index};\n\n} // namespace ${NAMESPACE}\n")
file(WRITE "${OUT}.new" "${text}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
