/*
 * Turns the command line into a checked THeadlessOptions, an error text or a message to print, and
 * later applies the recording and fault options to a link. ParseHeadlessOptions registers a table
 * of plain value options and two option groups with one QCommandLineParser, copies the defaults,
 * and lets the given options override that copy step by step. The first failing step ends the
 * parse with its text, so a half-filled copy is not handed out. The steps share sBoardOption,
 * which keeps the first name stored in it, so their order matters. StartLinkOptions runs
 * afterwards, on the texts kept in the options.
 */
#include "HeadlessOptions.h"

#include "KitVersion.h"
#include "FaultSpec.h"
#include "LinkControl.h"
#include "Utf8Path.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

namespace {

// One row per option that carries a value; parsing and checking derive from it.
struct TValueOption {
    const char* name;
    const char* valueName;
    const char* description;
    // A pointer to member, so that one loop can store, check and report any row without code for
    // each option.
    QString THeadlessOptions::*field;
    int low, high; // the value must be a decimal number in [low, high]; low > high: any text
    bool windowToo = false; // the window takes it as well (not one of its edits)
};

// The row order, not the order on the command line, decides which bad value is reported first and
// which name reaches sBoardOption: "--device-port 7000 --server-ip host" records "server-ip".
const TValueOption kValueOptions[] = {
    {"server-ip", "addr", "Host address or name (127.0.0.1).", &THeadlessOptions::sServerIP, 1, 0},
    {"server-port", "port", "Host UDP port (6989).", &THeadlessOptions::sServerPort, 1, 65535},
    {"device-port", "port", "UDP port the boards listen on (6988).", &THeadlessOptions::sDevicePort,
     1, 65535},
    {"device-count", "n", "Number of boards, 1 to 16 (8).", &THeadlessOptions::sDeviceCount, 1, 16},
    {"record", "file", "Record every datagram of the link into this capture file (pcap).",
     &THeadlessOptions::sRecordFile, 1, 0, true},
};

// An error text naming the option, or nothing when the value is fine.
QString Check(const TValueOption& o, const QString& text) {
    // Rows with low 1 and high 0 end here. Blanks are trimmed for the test alone; the caller keeps
    // the text as it was typed.
    if (o.low > o.high)
        return text.trimmed().isEmpty()
                   ? QStringLiteral("--%1: empty value").arg(QLatin1String(o.name))
                   : QString();
    bool ok = false;
    // Base 10 refuses "0x10", and an empty text also leaves ok false. For --device-count, "16"
    // passes, while "17" converts but falls outside 1 to 16 and gets the same error text.
    const int value = text.toInt(&ok, 10);
    if (ok && value >= o.low && value <= o.high) return {};
    return QStringLiteral("--%1: '%2' is not a number from %3 to %4")
        .arg(QLatin1String(o.name), text)
        .arg(o.low)
        .arg(o.high);
}

// The script options: --script FILE, --no-script and --check-script FILE.
struct TScriptOptions {
    QCommandLineOption script{QStringLiteral("script"),
                              QStringLiteral("Use Script on, with this event script file."),
                              QStringLiteral("file")};
    QCommandLineOption noScript{QStringLiteral("no-script"), QStringLiteral("Use Script off.")};
    QCommandLineOption check{QStringLiteral("check-script"),
                             QStringLiteral("Compile the event script file, print OK or its "
                                            "errors and exit 0 or 1; no board starts."),
                             QStringLiteral("file")};

    void AddTo(QCommandLineParser& parser) const { parser.addOptions({script, noScript, check}); }

    // Fills the options over the settings file's Use Script and file name; an
    // error text when they contradict each other.
    QString Read(const QCommandLineParser& parser, THeadlessOptions& options) const {
        // Tested before anything is stored, because the steps below would otherwise let
        // --no-script quietly win over --script.
        if (parser.isSet(script) && parser.isSet(noScript))
            return QStringLiteral("--script and --no-script exclude each other");
        if (parser.isSet(script)) {
            options.sScriptFileName = parser.value(script);
            if (options.sScriptFileName.trimmed().isEmpty())
                return QStringLiteral("--script: empty value");
            options.bUseScript = true;
        }
        // Only the switch changes; the script file name from the defaults stays in the options.
        if (parser.isSet(noScript)) options.bUseScript = false;
        // At most one of the two can be set here, after the check above. The name is stored only
        // when no earlier step left one, so --read-di-log and the table's options take precedence.
        // --check-script is not recorded as a board option.
        for (const QCommandLineOption* o : {&script, &noScript})
            if (parser.isSet(*o) && options.sBoardOption.isEmpty())
                options.sBoardOption = o->names().first();
        if (parser.isSet(check)) {
            options.sCheckScript = parser.value(check);
            if (options.sCheckScript.trimmed().isEmpty())
                return QStringLiteral("--check-script: empty value");
        }
        return {};
    }
};

// The remote-control options over the settings file's; an error text when bad.
struct TControlCommandLine {
    QCommandLineOption listen{QStringLiteral("control"),
                              QStringLiteral("Serve the remote-control API and the live page on "
                                             "[ADDR:]PORT (ADDR 127.0.0.1 unless given)."),
                              QStringLiteral("[addr:]port")};
    QCommandLineOption origin{QStringLiteral("control-origin"),
                              QStringLiteral("Let pages of this origin use the API (repeatable)."),
                              QStringLiteral("origin")};
    QCommandLineOption token{QStringLiteral("control-token"),
                             QStringLiteral("Bearer token every API request must carry "
                                            "(required off loopback)."),
                             QStringLiteral("token")};
    QCommandLineOption recordings{
        QStringLiteral("control-recordings"),
        QStringLiteral("The folder recordings asked for over the API are made in (default: "
                       "recordings in the working folder, made when needed)."),
        QStringLiteral("dir")};
    QCommandLineOption scripts{QStringLiteral("control-scripts"),
                               QStringLiteral("The folder scripts named over the API are read "
                                              "from (default: the working folder)."),
                               QStringLiteral("dir")};

    void AddTo(QCommandLineParser& parser) const {
        // The same option objects are registered here and looked up in Read, so the two cannot
        // disagree about a name.
        parser.addOptions({listen, origin, token, recordings, scripts});
    }

    QString Read(const QCommandLineParser& parser, THeadlessOptions& options) const {
        if (parser.isSet(listen)) options.sControlListen = parser.value(listen);
        // Origins given as options replace the whole list from the defaults; they are not added to
        // it.
        if (parser.isSet(origin)) options.controlOrigins = parser.values(origin);
        if (parser.isSet(token)) options.sControlToken = parser.value(token);
        // An empty folder is an error only when it was given as an option. An empty one from the
        // defaults passes and gets its fallback in Folder below. This loop runs before the listen
        // test, so an empty folder option is refused even with the API off.
        for (const auto& [option, field] :
             {std::pair{&recordings, &THeadlessOptions::sControlRecordings},
              std::pair{&scripts, &THeadlessOptions::sControlScripts}}) {
            if (!parser.isSet(*option)) continue;
            options.*field = parser.value(*option);
            if ((options.*field).trimmed().isEmpty())
                return QStringLiteral("--%1: empty value").arg(option->names().first());
        }
        // With no listen address the API stays off, and the origins, token and folders are not
        // examined further. An empty --control value therefore also switches off an address that
        // came from the defaults.
        if (options.sControlListen.trimmed().isEmpty()) return {};
        control::TControlOptions& c = options.control;
        if (const auto error =
                control::ParseListen(options.sControlListen.trimmed().toStdString(), c))
            return QStringLiteral("--control: ") + QString::fromStdString(*error);
        // The control member was copied along with the defaults and may already hold origins;
        // without the clear, the loop would append to them.
        c.origins.clear();
        for (const QString& o : options.controlOrigins)
            if (!o.trimmed().isEmpty()) c.origins.push_back(o.trimmed().toStdString());
        c.token = options.sControlToken.toStdString();
        // Needs the address, origins and token already in c, so it comes after they are filled in;
        // the two folders are set only afterwards.
        if (const auto error = control::CheckStartable(c)) return QString::fromStdString(*error);
        const QString recordingsFolder = Folder(options.sControlRecordings, "recordings");
        const QString scriptsFolder = Folder(options.sControlScripts, ".");
        // Only the scripts folder must exist already; the recordings folder may be missing, since
        // it is made when needed.
        if (!QFileInfo(scriptsFolder).isDir())
            return QStringLiteral("--control-scripts: no folder %1").arg(scriptsFolder);
        c.recordings = QFile::encodeName(recordingsFolder).toStdString();
        c.scripts = QFile::encodeName(scriptsFolder).toStdString();
        return {};
    }

    // A folder setting made absolute (a relative one is below the working
    // folder), or its default.
    static QString Folder(const QString& text, const char* fallback) {
        // With the working folder /home/bench, "../rec/" becomes /home/rec, a blank text with
        // fallback "." becomes /home/bench, and an absolute path keeps its place.
        const QString folder = text.trimmed().isEmpty() ? QLatin1String(fallback) : text.trimmed();
        return QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    }
};

} // namespace

// Exactly one outcome is filled in on return: error, message or options. Options are set only at
// the very end, so a caller that finds them knows that each check on the way passed.
TOptionsResult ParseHeadlessOptions(const QStringList& arguments,
                                    const THeadlessOptions& defaults) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated RN4410 digital-I/O boards in a window. With --headless "
        "the boards run without one and read operator commands (start, stop, "
        "di, do, set-di, write-byte, read-di-log, record, fault, status, key, quit) from standard input."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("Run without a window."));
    const QCommandLineOption readDILog(QStringLiteral("read-di-log"),
                                       QStringLiteral("Log ReadDI requests and replies too."));
    const QCommandLineOption start(QStringLiteral("start"),
                                   QStringLiteral("Window: press Start DIO when it opens."));
    const QCommandLineOption fault(QStringLiteral("fault"),
                                   QStringLiteral("A fault on the link, e.g. \"drop p=0.1 dir=out\" "
                                                  "(repeatable; docs/faults.md)."),
                                   QStringLiteral("spec"));
    parser.addOptions({headless, readDILog, start, fault});
    const TScriptOptions scriptOptions;
    scriptOptions.AddTo(parser);
    const TControlCommandLine controlOptions;
    controlOptions.AddTo(parser);
    for (const auto& o : kValueOptions)
        parser.addOption(QCommandLineOption(QLatin1String(o.name), QLatin1String(o.description),
                                            QLatin1String(o.valueName)));

    TOptionsResult result;
    // parse() reports back, where QCommandLineParser::process() would print and exit by itself. An
    // unknown option or a missing value fails here, even when --help is also given.
    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        return result;
    }
    // Answered before any value is checked, so "--help --device-count 99" still prints the help.
    // --help wins over --version when both are given.
    if (parser.isSet(help)) {
        result.message = parser.helpText();
        if (!defaults.settings.path.isEmpty())
            result.message +=
                QStringLiteral("\nSettings file: %1\n").arg(SettingsPlaceText(defaults.settings));
        return result;
    }
    if (parser.isSet(version)) {
        result.message = QStringLiteral("TestPinvale %1\n").arg(QStringLiteral(KIT_VERSION));
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.error =
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments()[0]);
        return result;
    }

    THeadlessOptions options = defaults;
    // These two follow the command line alone, whatever the defaults hold; bReadDILog below can be
    // switched on but not off.
    options.bHeadless = parser.isSet(headless);
    options.bStart = parser.isSet(start);
    if (parser.isSet(readDILog)) {
        options.bReadDILog = true;
        options.sBoardOption = readDILog.names().first();
    }
    for (const auto& o : kValueOptions) {
        const QString name = QLatin1String(o.name);
        if (!parser.isSet(name)) continue;
        options.*o.field = parser.value(name);
        // Only values given as options are checked; one that came with the defaults is passed on
        // as it is.
        result.error = Check(o, options.*o.field);
        if (!result.error.isEmpty()) return result;
        // An option the window takes too does not count as a board option: "--record a.pcap
        // --server-port 7000" records "server-port".
        if (options.sBoardOption.isEmpty() && !o.windowToo) options.sBoardOption = name;
    }
    for (const QString& spec : parser.values(fault)) {
        try {
            // Called just for its exception; the result is dropped and the text is kept, to be
            // handed to AddFault when the link starts. Exception types other than
            // std::invalid_argument pass through to the caller.
            traffic::ParseFault(spec.toStdString());
        } catch (const std::invalid_argument& e) {
            result.error = QStringLiteral("--fault %1: %2").arg(spec, QString::fromStdString(e.what()));
            return result;
        }
        options.sFaults << spec;
    }
    // Runs after the table loop, so that a table option's name is already in sBoardOption before
    // the script options are considered.
    result.error = scriptOptions.Read(parser, options);
    if (!result.error.isEmpty()) return result;
    result.error = controlOptions.Read(parser, options);
    if (!result.error.isEmpty()) return result;
    result.options = options;
    return result;
}

QString StartLinkOptions(traffic::TLinkControl& link, const THeadlessOptions& options) {
    // Recording comes first, so a failure returns before the link has been given any fault. The
    // path conversion is inside the try as well, and its exceptions become the same kind of text.
    if (!options.sRecordFile.isEmpty()) {
        try {
            link.StartRecording(os::PathFromUtf8(options.sRecordFile.toStdString()));
        } catch (const std::exception& e) {
            return QStringLiteral("cannot record: ") + QString::fromStdString(e.what());
        }
    }
    // Outside the try: an exception from AddFault would reach the caller instead of becoming a
    // returned text.
    for (const QString& spec : options.sFaults)
        link.AddFault(spec.toStdString()); // checked with the options
    return {};
}
