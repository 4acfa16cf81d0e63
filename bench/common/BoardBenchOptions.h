// The options of the benchmarks that run TestPinvale: --seconds S,
// --rounds N, --window W and --pinvale PATH, each followed by its value.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

namespace bench {

struct TBoardBenchOptions {
    double seconds = 2;
    int rounds = 2;
    int window = 1;
    // The TestPinvale of the same build.
    QString pinvale =
        QDir(QCoreApplication::applicationDirPath()).filePath("../../window/TestPinvale");
};

// Reads the "--name value" pairs of `args` (the program name first) into
// `options`; `extra(name, value)` takes the options of one benchmark and
// returns false for a name or value it refuses. False, with a line on
// standard error, for an unknown option or a bad value (then with `usage`),
// and for a TestPinvale that is not there.
template <class Extra>
bool ReadBoardBenchOptions(const QStringList& args, TBoardBenchOptions& options, const char* bench,
                           const char* usage, Extra extra) {
    bool good = args.size() % 2 == 1;
    for (int i = 1; good && i + 1 < args.size(); i += 2) {
        const QString& name = args[i];
        const QString& value = args[i + 1];
        if (name == "--seconds")
            options.seconds = value.toDouble();
        else if (name == "--rounds")
            options.rounds = value.toInt();
        else if (name == "--window")
            options.window = value.toInt();
        else if (name == "--pinvale")
            options.pinvale = value;
        else if (!extra(name, value)) {
            std::fprintf(stderr, "%s: unknown option or value %s %s\n", bench, qPrintable(name),
                         qPrintable(value));
            good = false;
        }
    }
    if (!good || options.seconds <= 0 || options.rounds <= 0 || options.window <= 0) {
        std::fprintf(stderr, "usage: %s %s\n", bench, usage);
        return false;
    }
    if (!QFileInfo(options.pinvale).isExecutable()) {
        std::fprintf(stderr, "%s: TestPinvale not found at %s (build it or pass --pinvale)\n",
                     bench, qPrintable(options.pinvale));
        return false;
    }
    return true;
}

} // namespace bench
