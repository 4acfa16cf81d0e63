// A command line read as the program has always read it: GNU-style long
// options ("--name value", "--name=value"), one-letter options after one
// dash, compacted ("-hv") and with their value attached ("-xVALUE",
// "-x=VALUE"), "--" ending the options, and one help text laid out in two
// columns. The help text and every error text are the ones operators and
// rigs already know, byte for byte.
#pragma once

#include <string>
#include <vector>

namespace app {

struct TOptionDef {
    std::vector<std::string> names; // "h", "help": one letter takes one dash, the rest two
    std::string description;
    std::string valueName; // empty: the option takes no value
};

class TCommandLine {
public:
    // Adds an option; its index for IsSet and Values.
    size_t Add(TOptionDef option);

    // Reads `arguments` (the program's name first). False on an error:
    // ErrorText says which.
    bool Parse(const std::vector<std::string>& arguments);
    std::string ErrorText() const;

    bool IsSet(size_t option) const;
    // The values given, in order; the last one counts where one is taken.
    const std::vector<std::string>& Values(size_t option) const { return m_Values[option]; }
    std::string Value(size_t option) const;
    const std::vector<std::string>& Positional() const { return m_Positional; }

    // "Usage: PROGRAM [options]", the description, and one entry per option
    // with its description wrapped to 79 columns.
    std::string HelpText(const std::string& program, const std::string& description) const;

private:
    // The option named `name`, or none (it is then noted as unknown).
    bool Register(const std::string& name, size_t& option);
    // The value of `option`, from `argument` ("=VALUE") or the next argument.
    bool TakeValue(size_t option, const std::string& argument,
                   std::vector<std::string>::const_iterator& next,
                   std::vector<std::string>::const_iterator end);

    std::vector<TOptionDef> m_Options;
    std::vector<std::vector<std::string>> m_Values;
    std::vector<bool> m_Set;
    std::vector<std::string> m_Positional;
    std::vector<std::string> m_Unknown;
    std::string m_Error;
};

} // namespace app
