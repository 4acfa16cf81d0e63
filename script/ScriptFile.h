// Reading an event script file into the text the script engine takes, and
// the script's texts as the host keeps them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The file's text as UTF-8, without a byte-order mark (DecodeScriptText).
// Throws std::runtime_error naming the file when it cannot be read.
std::string ReadScriptText(const std::filesystem::path& fileName);

// A script file's bytes as UTF-8 text. The mark selects UTF-8 (EF BB BF),
// UTF-16 LE (FF FE) or UTF-16 BE (FE FF); a second mark right after it is
// dropped too. After a UTF-8 mark each byte of an invalid sequence reads
// U+FFFD; in UTF-16 a lone surrogate reads '?' and an odd last byte is
// dropped. Without a mark the bytes are UTF-8, or Latin-1 when they are not
// valid UTF-8 (a script saved in a Western code page).
std::string DecodeScriptText(std::string_view bytes);

// A text of the script engine (UTF-16) as the host keeps it: UTF-8, a lone
// surrogate as '?'.
std::string HostText(std::u16string_view text);

// What an operator reads when the script file is not there: the name as
// given and the folder it was looked for in (a relative name is read from
// the current working folder), "Script File not found: NAME (looked for in
// FOLDER)".
std::string ScriptNotFoundText(const std::filesystem::path& fileName);
