// Reading an event script file into the text the script engine takes.
#pragma once

#include <QString>

#include <string>

// The file's text as UTF-8, without a byte-order mark. The mark selects
// UTF-8 (EF BB BF), UTF-16 LE (FF FE) or UTF-16 BE (FE FF); without one the
// text is UTF-8, or Latin-1 when it is not valid UTF-8 (a script saved in a
// Western code page). Throws std::runtime_error naming the file when it
// cannot be read.
std::string ReadScriptText(const QString& fileName);

// What an operator reads when the script file is not there: the name as
// given and the folder it was looked for in (a relative name is read from
// the current working folder), "Script File not found: NAME (looked for in
// FOLDER)".
QString ScriptNotFoundText(const QString& fileName);
