/*
 * Reads program arguments against a table of options and lays out the help text from the same
 * table. Options are added first; Parse then walks the arguments, with Register looking up each
 * name and TakeValue fetching its value, and sorts the rest into positional arguments and unknown
 * names. Reading goes on after an error, so ErrorText can name every unknown option at once. The
 * index that Add returns is the key to an option's definition, values and set mark.
 */
#include "CommandLine.h"

#include <algorithm>

namespace app {

// The three vectors grow together, so that one index fits them all.
size_t TCommandLine::Add(TOptionDef option) {
    m_Options.push_back(std::move(option));
    m_Values.emplace_back();
    m_Set.push_back(false);
    return m_Options.size() - 1;
}

// On a miss `option` is left at m_Options.size(), which is no valid index, so callers look at the
// result first. A hit marks the option as set even if its value then turns out to be missing.
bool TCommandLine::Register(const std::string& name, size_t& option) {
    for (option = 0; option < m_Options.size(); ++option)
        if (std::ranges::find(m_Options[option].names, name) != m_Options[option].names.end()) {
            m_Set[option] = true;
            return true;
        }
    m_Unknown.push_back(name);
    return false;
}

bool TCommandLine::TakeValue(size_t option, const std::string& argument,
                             std::vector<std::string>::const_iterator& next,
                             std::vector<std::string>::const_iterator end) {
    const size_t assign = argument.find('=');
    if (m_Options[option].valueName.empty()) {
        if (assign == std::string::npos) return true;
        m_Error = "Unexpected value after '" + argument.substr(0, assign) + "'.";
        return false;
    }
    if (assign != std::string::npos) {
        m_Values[option].push_back(argument.substr(assign + 1));
        return true;
    }
    // This moves the caller's own iterator, so Parse does not read the value again as an argument.
    // With nothing left it stays at `end`, which Parse must check for.
    if (++next == end) {
        m_Error = "Missing value after '" + argument + "'.";
        return false;
    }
    m_Values[option].push_back(*next); // whatever it is, an option's name too
    return true;
}

// Nothing is cleared first: a second call would add to the values, positional arguments and errors
// of the one before.
bool TCommandLine::Parse(const std::vector<std::string>& arguments) {
    bool ok = true, onlyPositional = false;
    auto a = arguments.begin();
    if (a != arguments.end()) ++a; // the program's name
    for (; a != arguments.end(); ++a) {
        const std::string& argument = *a;
        if (onlyPositional || argument.size() < 2 || argument[0] != '-') {
            m_Positional.push_back(argument); // "-" alone too
        } else if (argument[1] == '-') {
            if (argument.size() == 2) {
                onlyPositional = true;
                continue;
            }
            size_t option;
            // "--level=3" has its '=' at 7, so 7 - 2 = 5 letters are taken. Without an '=' the
            // count stays huge and substr takes all that is left.
            const std::string name = argument.substr(2, argument.find('=') - 2);
            // An unknown option never reaches TakeValue, so the argument after it is read in its
            // own right.
            if (!Register(name, option) || !TakeValue(option, argument, a, arguments.end()))
                ok = false;
        } else {
            // One-letter options, compacted; one that takes a value takes the
            // rest of the argument (after an '='), or the next argument.
            size_t option = 0;
            bool known = false, valueFound = false;
            // With a flag h and an option x that takes a value, "-hxVAL" sets h and gives x "VAL".
            for (size_t pos = 1; pos < argument.size(); ++pos) {
                known = Register(argument.substr(pos, 1), option);
                // An unknown letter does not end the walk: each later letter is looked up as well,
                // and may be noted as unknown too.
                if (!known) {
                    ok = false;
                    continue;
                }
                if (!m_Options[option].valueName.empty()) {
                    if (pos + 1 < argument.size()) {
                        // "-x=5" and "-x5" both give "5", and "-x=" gives an empty value. A bare
                        // "-x" leaves valueFound false, so TakeValue turns to the next argument.
                        if (argument[pos + 1] == '=') ++pos;
                        m_Values[option].push_back(argument.substr(pos + 1));
                        valueFound = true;
                    }
                    break;
                }
                // In "-h=1" the letters end at the '='; TakeValue below then refuses the value of
                // an option that takes none.
                if (pos + 1 < argument.size() && argument[pos + 1] == '=') break;
            }
            // The last letter read takes its value (or refuses one) from what follows.
            if (known && !valueFound && !TakeValue(option, argument, a, arguments.end()))
                ok = false;
        }
        // TakeValue may have run to the end, and the loop's own ++a would step past it.
        if (a == arguments.end()) break;
    }
    return ok;
}

std::string TCommandLine::ErrorText() const {
    // An error about a value goes before unknown names; of several such errors the last one is
    // kept.
    if (!m_Error.empty()) return m_Error;
    if (m_Unknown.size() == 1) return "Unknown option '" + m_Unknown[0] + "'.";
    if (m_Unknown.empty()) return {};
    std::string names;
    for (const std::string& n : m_Unknown)
        names += (names.empty() ? "" : ", ") + n;
    return "Unknown options: " + names + ".";
}

bool TCommandLine::IsSet(size_t option) const {
    return m_Set[option];
}

// Empty both for an option not given and for one given an empty value; IsSet tells them apart.
std::string TCommandLine::Value(size_t option) const {
    return m_Values[option].empty() ? std::string() : m_Values[option].back();
}

namespace {

// Bytes from 0x80 up do not match, so no part of a UTF-8 character is taken for a blank.
bool IsAsciiSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// One option's entry: its names in a column `width` wide, its description
// beside them in lines that end before column 80, broken at white space
// (or inside a word too long for a line).
std::string Entry(const std::string& names, size_t width, const std::string& description) {
    const std::string indent = "  ";
    size_t nameAt = 0;
    const auto nextNames = [&] {
        // The min keeps substr from throwing once the names are used up; the section is then empty
        // and the column is padded with blanks.
        std::string section = names.substr(std::min(nameAt, names.size()), width);
        nameAt += section.size();
        return section;
    };
    std::string text;
    // Room for the description after the indent, the names and one blank: for a width of 11 it is
    // 79 - 14 = 65.
    const size_t max = 79 - (indent.size() + width + 1);
    size_t lineStart = 0, x = 0;
    std::ptrdiff_t lastBreakable = -1;
    const size_t length = description.size();
    for (size_t i = 0; i < length; ++i) {
        ++x;
        const char c = description[i];
        if (IsAsciiSpace(c)) lastBreakable = static_cast<std::ptrdiff_t>(i);
        size_t breakAt = std::string::npos, nextLineStart = 0;
        // The line has grown too long: it ends at the last white space seen, which is itself
        // dropped.
        if (x > max && lastBreakable != -1) {
            breakAt = static_cast<size_t>(lastBreakable);
            nextLineStart = breakAt + 1;
        } else if ((x > max - 1 && lastBreakable == -1) || i == length - 1) {
            breakAt = i + 1;
            nextLineStart = breakAt;
        } else if (c == '\n') {
            breakAt = i;
            nextLineStart = i + 1;
        }
        if (breakAt == std::string::npos) continue;
        std::string column = nextNames();
        column.resize(std::max(column.size(), width), ' ');
        text += indent + column + ' ' + description.substr(lineStart, breakAt - lineStart) + '\n';
        x = 0;
        lastBreakable = -1;
        lineStart = nextLineStart;
        if (lineStart < length && IsAsciiSpace(description[lineStart]))
            ++lineStart; // no line starts with a blank
        i = lineStart;
    }
    // Names longer than the description get lines of their own, as do all names when the
    // description is empty.
    while (nameAt < names.size())
        text += indent + nextNames() + '\n';
    return text;
}

} // namespace

std::string TCommandLine::HelpText(const std::string& program,
                                   const std::string& description) const {
    std::string text = "Usage: " + program + (m_Options.empty() ? "" : " [options]") + '\n';
    if (!description.empty()) text += description + '\n';
    text += '\n';
    if (!m_Options.empty()) text += "Options:\n";
    std::vector<std::string> columns;
    size_t longest = 0;
    for (const TOptionDef& o : m_Options) {
        std::string names;
        for (const std::string& n : o.names)
            names += (names.empty() ? "" : ", ") + std::string(n.size() == 1 ? "-" : "--") + n;
        if (!o.valueName.empty()) names += " <" + o.valueName + '>';
        longest = std::max(longest, names.size());
        columns.push_back(std::move(names));
    }
    // One blank more than the longest names, but at most 50; Entry folds longer ones over several
    // lines. "-h, --help" alone gives 10 + 1 = 11.
    const size_t width = std::min<size_t>(50, longest + 1);
    for (size_t k = 0; k < m_Options.size(); ++k)
        text += Entry(columns[k], width, m_Options[k].description);
    return text;
}

} // namespace app
