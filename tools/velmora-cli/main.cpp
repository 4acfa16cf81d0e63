// velmora-cli: a host program of the Velmora component, for trying it from a
// shell. It creates the component as any host does, by its program
// identifier through the class registry, unless --build names a build whose
// library file it then loads directly (beside this program, in the installed
// kit or in the build tree), so both builds can be tried side by side without
// registering.
// listen and send are a host's whole life on the bus: Init, events printed
// one a line as they arrive, Terminate.
#include "Cli.h"
#include "CommTibRvTypes.h"
#include "KitVersion.h"
#include "velmora.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Turns the command line into an Options and a single call. Run first walks all arguments,
// gathering options and plain words in whatever order they come, then picks the command by its
// first word and the number of words. The value the command returns becomes the exit status: 0 for
// success and 1 for a failed operation, while 2 is returned only for a command line that is not
// accepted. The usage text goes to stdout when asked for and to stderr when no command fits.
const char kUsage[] =
    "usage: velmora-cli [--build 1.0.19_UTF08|1.0.18] COMMAND\n"
    "  register LIB     register the component library LIB in the class registry\n"
    "  unregister LIB   remove the registration of LIB\n"
    "  typelib          list the type library: help string, members, events\n"
    "  idl [--widl]     print the type library as IDL (for MIDL, or for widl)\n"
    "  rc               print the Windows resource script of the library\n"
    "                   (version resource and type library)\n"
    "  wxs              print the class registry's entries of the library as the\n"
    "                   Windows installer's rows (WiX)\n"
    "  get PROPERTY     print a property of a new component\n"
    "  version          print the file version of the component library\n"
    "                   (--version prints the kit's version)\n"
    "       velmora-cli [--build B] [--log-path DIR | --no-log] [--service S]\n"
    "                   [--network N] [--daemon D] BUS-COMMAND\n"
    "  listen SUBJECT [--count N] [--timeout S]\n"
    "                   Init on SUBJECT and print every event until N messages\n"
    "                   arrived or S seconds passed (or Ctrl+C)\n"
    "  send SUBJECT TEXT... [--remote SUBJECT2]\n"
    "                   Init with SUBJECT as the remote subject and send each TEXT\n"
    "                   (to SUBJECT2 when given), printing every event\n"
    "       velmora-cli [--daemon D] daemon status|start|stop\n"
    "                   the daemon components start on this machine (at D's port,\n"
    "                   7500 by default): whether it runs, its files, its\n"
    "                   cluster routes and how many clients it serves\n"
    "Events print one a line: State <n> <text>, Log <line>, ErrorOccurrence <line>,\n"
    "MessageReceive <text>. The exit status is 0 when the operation succeeded.\n"
    "The class registry is $VELMORA_REGISTRY, else velmora/registry in the\n"
    "user's configuration folder.\n";

} // namespace

// The fixed result lets a command end with "return Fail(...)". The option checks in Run ignore it
// and return 2 themselves.
int Fail(const std::string& message) {
    std::fprintf(stderr, "velmora-cli: %s\n", message.c_str());
    return 1;
}

namespace {

// Tells RunTypelib which text to make; the four commands differ in nothing else.
enum class Listing { TypeLibrary, Idl, ResourceScript, Installer };

int RunTypelib(const Options& options, Listing listing) {
    const velmora::BuildDesc* build = options.build;
    // The assignment inside the condition is intended: without --build the registered library
    // decides, and if that gives null, RegisteredBuild has already said why.
    if (!build && !(build = RegisteredBuild())) return 1;
    // The type library listing is the final branch, so a new Listing value would print that until
    // it gets a branch of its own. The installer rows name a .dll, since they describe the library
    // on Windows.
    const std::string text =
        listing == Listing::Idl
            ? velmora::FormatIdl(*build, options.widl ? velmora::IdlCompiler::Widl
                                                      : velmora::IdlCompiler::Midl)
        : listing == Listing::ResourceScript ? velmora::FormatResourceScript(*build)
        : listing == Listing::Installer
            ? velmora::FormatWixRegistry(*build, std::string(build->fileName) + ".dll")
            : velmora::FormatTypeLibrary(*build);
    std::fputs(text.c_str(), stdout);
    return 0;
}

// The value of option argv[i], or null after saying it is missing.
const char* OptionValue(int argc, char** argv, int& i) {
    // i belongs to the caller's loop and is moved onto the value, so the value is not read again
    // as a word. It is taken as it stands: "--remote --count" sets the remote subject to
    // "--count".
    if (i + 1 >= argc) {
        Fail(std::string(argv[i]) + " needs a value");
        return nullptr;
    }
    return argv[++i];
}

// The whole text must be a number: "5s" fails because end stops at the s, and an empty text fails
// because end has not moved, while "1e3" gives 1000. strtod also takes "nan" and "inf", so callers
// check the range.
bool ParseNumber(const char* text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text, &end);
    return end && end != text && *end == 0;
}

int Run(int argc, char** argv) {
    Options options;
    bool words = false; // after "--", everything is a word
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Two dashes make an option, so a text such as "-5" can be sent without "--" before it.
        // This is also why -h is looked for among the words and not with the options below.
        if (words || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            if (arg == "-h") {
                std::fputs(kUsage, stdout);
                return 0;
            }
            options.words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            words = true;
            continue;
        }
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("velmora-cli %s\n", KIT_VERSION);
            return 0;
        }
        if (arg == "--no-log") {
            options.noLog = true;
            continue;
        }
        if (arg == "--widl") {
            options.widl = true;
            continue;
        }
        // From here on each option takes a value. A flag without one must be handled above, or it
        // would swallow the argument after it.
        const char* value = OptionValue(argc, argv, i);
        if (!value) return 2;
        double number = 0;
        if (arg == "--build") {
            // An unknown build ends with status 1, the result of Fail, unlike the other option
            // errors.
            options.build = velmora::FindBuild(value);
            if (!options.build)
                return Fail(std::string("no build named ") + value +
                            " (builds: 1.0.19_UTF08, 1.0.18)");
        } else if (arg == "--log-path") {
            options.logPath = value;
        } else if (arg == "--service") {
            options.service = value;
        } else if (arg == "--network") {
            options.network = value;
        } else if (arg == "--daemon") {
            options.daemon = value;
        } else if (arg == "--remote") {
            options.remote = value;
        } else if (arg == "--count") {
            // The comparison with the truncated number refuses fractions: 2.5 becomes 2 and
            // differs, 3 stays 3. Zero is refused as well, because a count of 0 stands for no
            // limit in Options.
            if (!ParseNumber(value, &number) || number < 1 || number != long(number)) {
                Fail("--count takes a whole number from 1 on");
                return 2;
            }
            options.count = long(number);
        } else if (arg == "--timeout") {
            // Written as !(number >= 0) and not as number < 0, because comparisons with NaN are
            // false and "nan" would otherwise pass. Zero is allowed and makes listen end at its
            // first look at the clock.
            if (!ParseNumber(value, &number) || !(number >= 0)) {
                Fail("--timeout takes seconds, 0 or more");
                return 2;
            }
            options.timeout = number;
        } else {
            Fail("unknown option " + arg);
            return 2;
        }
    }
    // Checked after the loop, so the order of the two options does not matter.
    if (options.logPath && options.noLog) {
        Fail("--log-path and --no-log exclude each other");
        return 2;
    }
    const auto& w = options.words;
    const std::string command = w.empty() ? "" : w[0];
    // Each test includes the number of words, command included. "get" without a property has one
    // word, matches nothing here and falls through to the usage text and status 2.
    if ((command == "register" || command == "unregister") && w.size() == 2)
        return RunSelfRegistration(w[1], command == "register");
    if (command == "typelib" && w.size() == 1) return RunTypelib(options, Listing::TypeLibrary);
    if (command == "idl" && w.size() == 1) return RunTypelib(options, Listing::Idl);
    if (command == "rc" && w.size() == 1) return RunTypelib(options, Listing::ResourceScript);
    if (command == "wxs" && w.size() == 1) return RunTypelib(options, Listing::Installer);
    if (command == "version" && w.size() == 1) return RunVersion(options);
    if (command == "get" && w.size() == 2) return RunGet(options, w[1]);
    if (command == "listen" && w.size() == 2) return RunListen(options, w[1]);
    if (command == "daemon" && w.size() == 2) return RunDaemon(options, w[1]);
    // At least three words: the command, the subject and one text. "send a.b hi there" sends "hi"
    // and "there" as two messages, so a text with spaces needs shell quotes.
    if (command == "send" && w.size() >= 3)
        return RunSend(options, w[1], std::vector<std::string>(w.begin() + 2, w.end()));
    std::fputs(kUsage, stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Run has returned before COM is shut down, so the locals of the commands are gone and BusHost
    // has released its component and sink. Shutting down inside a command would put those releases
    // after it.
    const int status = Run(argc, argv);
#ifndef _WIN32
    CoUninitialize(); // the apartment of the bus commands
#endif
    return status;
}
