#include "ProgramOptions.h"

#include "AppText.h"
#include "CommandLine.h"
#include "ControlSettings.h"
#include "FaultSpec.h"
#include "KitVersion.h"
#include "Utf8Path.h"

#include <charconv>
#include <filesystem>

namespace {

// One row per option that carries a value; parsing and checking derive from it.
struct TValueOption {
    const char* name;
    const char* valueName;
    const char* description;
    std::string TProgramOptions::*option; // or
    std::string TPinvaleSettings::*board; // one of the six
    int low, high; // the value must be a decimal number in [low, high]; low > high: any text
    bool windowToo = false; // the window takes it as well (not one of its edits)

    std::string& Field(TProgramOptions& o) const { return board ? o.board.*board : o.*option; }
};

const TValueOption kValueOptions[] = {
    {"server-ip", "addr", "Host address or name (127.0.0.1).", nullptr,
     &TPinvaleSettings::sServerIP, 1, 0},
    {"server-port", "port", "Host UDP port (6989).", nullptr, &TPinvaleSettings::sServerPort, 1,
     65535},
    {"device-port", "port", "UDP port the boards listen on (6988).", nullptr,
     &TPinvaleSettings::sDevicePort, 1, 65535},
    {"device-count", "n", "Number of boards, 1 to 16 (8).", nullptr,
     &TPinvaleSettings::sDeviceCount, 1, 16},
    {"record", "file", "Record every datagram of the link into this capture file (pcap).",
     &TProgramOptions::sRecordFile, nullptr, 1, 0, true},
};

bool IsEmptyText(const std::string& text) {
    return app::Trimmed(text).empty();
}

// A decimal number as the options have always read one: ASCII white space
// around it, a sign, digits, within an int.
std::optional<int> DecimalNumber(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// An error text naming the option, or nothing when the value is fine.
std::string Check(const TValueOption& o, const std::string& text) {
    const std::string name = o.name;
    if (o.low > o.high) return IsEmptyText(text) ? "--" + name + ": empty value" : "";
    const std::optional<int> value = DecimalNumber(text);
    if (value && *value >= o.low && *value <= o.high) return {};
    return "--" + name + ": '" + text + "' is not a number from " + std::to_string(o.low) + " to " +
           std::to_string(o.high);
}

// A folder setting made absolute (a relative one is below the working
// folder), or its default.
std::filesystem::path Folder(const std::string& text, const char* fallback) {
    const std::string folder = IsEmptyText(text) ? fallback : std::string(app::Trimmed(text));
    std::error_code error;
    std::filesystem::path path =
        (std::filesystem::current_path(error) / os::PathFromUtf8(folder)).lexically_normal();
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

// The options, each with its place in the command line.
struct TOptions {
    app::TCommandLine line;
    size_t help = line.Add({{"h", "help"}, "Displays help on commandline options.", {}});
    size_t helpAll = line.Add({{"help-all"}, "Displays help including Qt specific options.", {}});
    size_t version = line.Add({{"v", "version"}, "Displays version information.", {}});
    size_t headless = line.Add({{"headless"}, "Run without a window.", {}});
    size_t readDILog = line.Add({{"read-di-log"}, "Log ReadDI requests and replies too.", {}});
    size_t start = line.Add({{"start"}, "Window: press Start DIO when it opens.", {}});
    size_t fault = line.Add({{"fault"},
                             "A fault on the link, e.g. \"drop p=0.1 dir=out\" (repeatable; "
                             "docs/faults.md).",
                             "spec"});
    size_t script = line.Add({{"script"}, "Use Script on, with this event script file.", "file"});
    size_t noScript = line.Add({{"no-script"}, "Use Script off.", {}});
    size_t check = line.Add({{"check-script"},
                             "Compile the event script file, print OK or its errors and exit 0 "
                             "or 1; no board starts.",
                             "file"});
    size_t listen = line.Add({{"control"},
                              "Serve the remote-control API and the live page on [ADDR:]PORT "
                              "(ADDR 127.0.0.1 unless given).",
                              "[addr:]port"});
    size_t origin = line.Add(
        {{"control-origin"}, "Let pages of this origin use the API (repeatable).", "origin"});
    size_t token = line.Add({{"control-token"},
                             "Bearer token every API request must carry (required off loopback).",
                             "token"});
    size_t recordings = line.Add({{"control-recordings"},
                                  "The folder recordings asked for over the API are made in "
                                  "(default: recordings in the working folder, made when needed).",
                                  "dir"});
    size_t scripts = line.Add({{"control-scripts"},
                               "The folder scripts named over the API are read from (default: "
                               "the working folder).",
                               "dir"});
    size_t valueOptions = AddValueOptions();

    // kValueOptions, in their order; the first one's index.
    size_t AddValueOptions() {
        size_t first = 0;
        for (size_t k = 0; k < std::size(kValueOptions); ++k) {
            const TValueOption& v = kValueOptions[k];
            const size_t index = line.Add({{v.name}, v.description, v.valueName});
            if (k == 0) first = index;
        }
        return first;
    }

    // The script options over the settings file's Use Script and file name;
    // an error text when they contradict each other.
    std::string ReadScript(TProgramOptions& options) const {
        if (line.IsSet(script) && line.IsSet(noScript))
            return "--script and --no-script exclude each other";
        if (line.IsSet(script)) {
            options.board.sScriptFileName = line.Value(script);
            if (IsEmptyText(options.board.sScriptFileName)) return "--script: empty value";
            options.board.bUseScript = true;
        }
        if (line.IsSet(noScript)) options.board.bUseScript = false;
        for (const auto& [o, name] :
             {std::pair{script, "script"}, std::pair{noScript, "no-script"}})
            if (line.IsSet(o) && options.sBoardOption.empty()) options.sBoardOption = name;
        if (line.IsSet(check)) {
            options.sCheckScript = line.Value(check);
            if (IsEmptyText(options.sCheckScript)) return "--check-script: empty value";
        }
        return {};
    }

    // The remote-control options over the settings file's; an error text when bad.
    std::string ReadControl(TProgramOptions& options) const {
        if (line.IsSet(listen)) options.sControlListen = line.Value(listen);
        if (line.IsSet(origin)) options.controlOrigins = line.Values(origin);
        if (line.IsSet(token)) options.sControlToken = line.Value(token);
        for (const auto& [o, field, name] :
             {std::tuple{recordings, &TProgramOptions::sControlRecordings, "control-recordings"},
              std::tuple{scripts, &TProgramOptions::sControlScripts, "control-scripts"}}) {
            if (!line.IsSet(o)) continue;
            options.*field = line.Value(o);
            if (IsEmptyText(options.*field)) return std::string("--") + name + ": empty value";
        }
        if (IsEmptyText(options.sControlListen)) return {};
        control::TControlOptions& c = options.control;
        if (const auto error = control::ParseListen(app::Trimmed(options.sControlListen), c))
            return "--control: " + *error;
        c.origins.clear();
        for (const std::string& o : options.controlOrigins)
            if (!IsEmptyText(o)) c.origins.emplace_back(app::Trimmed(o));
        c.token = options.sControlToken;
        if (const auto error = control::CheckStartable(c)) return *error;
        const std::filesystem::path recordingsFolder =
            Folder(options.sControlRecordings, "recordings");
        const std::filesystem::path scriptsFolder = Folder(options.sControlScripts, ".");
        std::error_code error;
        if (!std::filesystem::is_directory(scriptsFolder, error))
            return "--control-scripts: no folder " + os::Utf8Of(scriptsFolder);
        c.recordings = os::Utf8Of(recordingsFolder);
        c.scripts = os::Utf8Of(scriptsFolder);
        return {};
    }
};

} // namespace

TProgramOptions ProgramDefaults(const TSettingsPlace& place) {
    const TSettingsFile file(place.read);
    TProgramOptions o;
    o.board = file.Config();
    LoadControlSettings(file, o);
    o.settings = place;
    return o;
}

TOptionsResult ParseProgramOptions(const std::vector<std::string>& arguments,
                                   const TProgramOptions& defaults) {
    TOptions o;
    TOptionsResult result;
    if (!o.line.Parse(arguments)) {
        result.error = o.line.ErrorText();
        return result;
    }
    if (o.line.IsSet(o.help)) {
        result.message = o.line.HelpText(
            arguments.empty() ? std::string() : arguments[0],
            "Simulated RN4410 digital-I/O boards in a window. With --headless the boards run "
            "without one and read operator commands (start, stop, di, do, set-di, write-byte, "
            "read-di-log, record, fault, status, key, quit) from standard input.");
        if (!defaults.settings.path.empty())
            result.message += "\nSettings file: " + SettingsPlaceText(defaults.settings) + "\n";
        return result;
    }
    if (o.line.IsSet(o.version)) {
        result.message = std::string("TestPinvale ") + KIT_VERSION + "\n";
        return result;
    }
    if (!o.line.Positional().empty()) {
        result.error = "unexpected argument '" + o.line.Positional()[0] + "'";
        return result;
    }

    TProgramOptions options = defaults;
    options.bHeadless = o.line.IsSet(o.headless);
    options.bStart = o.line.IsSet(o.start);
    if (o.line.IsSet(o.readDILog)) {
        options.bReadDILog = true;
        options.sBoardOption = "read-di-log";
    }
    for (size_t k = 0; k < std::size(kValueOptions); ++k) {
        const TValueOption& v = kValueOptions[k];
        if (!o.line.IsSet(o.valueOptions + k)) continue;
        std::string& field = v.Field(options);
        field = o.line.Value(o.valueOptions + k);
        result.error = Check(v, field);
        if (!result.error.empty()) return result;
        if (options.sBoardOption.empty() && !v.windowToo) options.sBoardOption = v.name;
    }
    for (const std::string& spec : o.line.Values(o.fault)) {
        try {
            traffic::ParseFault(spec);
        } catch (const std::invalid_argument& e) {
            result.error = "--fault " + spec + ": " + e.what();
            return result;
        }
        options.faults.push_back(spec);
    }
    result.error = o.ReadScript(options);
    if (!result.error.empty()) return result;
    result.error = o.ReadControl(options);
    if (!result.error.empty()) return result;
    result.options = options;
    return result;
}
