/*
 * Turns the program's arguments into a CommandLine, and reads the batch list and log switch from
 * an INI file through QSettings. parseCommandLine first scans every argument with scanArguments,
 * skipping each known option's values. An unknown option, then help, then version decide the mode
 * before any values are read. Otherwise -f and -j are read, and -i or -u decides between single
 * and batch mode. Paths given with -u, and -o in that case, are base64 of 16-bit character units.
 * The progress port is a process-wide atomic, so any thread can set and read it.
 */
#include "ConverterConfig.h"

#include <QByteArray>
#include <QSettings>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <thread>

namespace lumo {

namespace {
// Set by setProgressPort and read by progressPort. Zero until set.
std::atomic<int> g_progressPort{0};

// The one-letter options and how many arguments after each are its values.
constexpr int kCountedValues = -1; // a count, then that many values (-L)
// A known option letter and how many of the following arguments are its values, or kCountedValues.
struct OptionSpec {
    char letter;
    int values;
};
// Letters missing from this table that still look like options make the command line refused.
constexpr OptionSpec kOptions[] = {
    {'h', 0}, {'i', 1}, {'u', 1}, {'o', 1}, {'l', kCountedValues}, {'s', 1}, {'v', 0}, {'f', 1}, {'j', 1},
};
const QLatin1String kHelp("--help");
const QLatin1String kVersion("--version");

bool isOption(const QString& arg, QChar letter)
{
    // Matches "-x" or "/x" for the letter in either case, so "/L" matches 'l'.
    return arg.size() == 2 && (arg[0] == '-' || arg[0] == '/') && arg[1].toLower() == letter.toLower();
}

bool looksLikeOption(const QString& arg)
{
    // A dash followed by a digit, such as "-5", is not treated as an option, so numeric values
    // pass.
    return (arg.size() == 2 && (arg[0] == '-' || arg[0] == '/') && arg[1].isLetter())
        || (arg.size() > 2 && arg.startsWith(QLatin1String("--")));
}

// How many of the arguments after the option at index i are its values.
int valuesAfter(const QStringList& args, int i, const OptionSpec& option)
{
    // Never skips past the end. For -L the count is clamped to the arguments that remain. For
    // example, "-L 3 0 1 2" skips 4 arguments, while "-L 5 0 1" skips only 3. A count that is not
    // a number skips just itself.
    const int available = int(args.size()) - i - 1;
    if (option.values != kCountedValues)
        return std::min(option.values, available);
    if (available < 1)
        return 0;
    return 1 + std::clamp(args[i + 1].toInt(), 0, available - 1);
}

// What a walk over the arguments, skipping option values, finds.
struct ArgumentScan {
    QString unknownOption;
    bool help = false;
    bool version = false;
    bool verbose = false;
};

// Values are skipped, so "-o --help" names an output rather than asking for help. Only the first
// unknown option is kept.
ArgumentScan scanArguments(const QStringList& args)
{
    ArgumentScan scan;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        const auto known = std::find_if(std::begin(kOptions), std::end(kOptions),
                                        [&](const OptionSpec& o) { return isOption(arg, QChar(o.letter)); });
        if (known != std::end(kOptions)) {
            scan.verbose = scan.verbose || known->letter == 'v';
            i += valuesAfter(args, i, *known);
        } else if (arg == kHelp) {
            scan.help = true;
        } else if (arg == kVersion) {
            scan.version = true;
        } else if (looksLikeOption(arg) && scan.unknownOption.isNull()) {
            scan.unknownOption = arg;
        }
    }
    return scan;
}

// Value of the option at index i, or null when it is the last argument.
bool valueOf(const QStringList& args, int i, QString& value)
{
    // False both when the option is absent (i is -1) and when it is the last argument.
    if (i < 0 || i + 1 >= args.size())
        return false;
    value = args[i + 1];
    return true;
}

QList<int> readLayoutOption(const QStringList& args)
{
    QList<int> ids;
    const int at = findOption(args, 'l');
    if (at < 0 || at + 1 >= args.size())
        return ids;
    const int count = args[at + 1].toInt(); // not a number reads as 0
    // A count larger than the values that follow gives no layouts at all. For example, "-L 4 0 1
    // 2" at the end of the arguments yields an empty list.
    if (count < 1 || at + 1 + count >= args.size())
        return ids;
    for (int k = 1; k <= count; ++k)
        ids.append(args[at + 1 + k].toInt());
    return ids;
}
} // namespace

// Returns the first match only; later repeats of the same letter are ignored.
int findOption(const QStringList& args, QChar letter)
{
    for (int i = 0; i < args.size(); ++i)
        if (isOption(args[i], letter))
            return i;
    return -1;
}

QString decodeBase64Path(const QString& base64)
{
    // The decoded bytes are read as 16-bit units in host order. A trailing odd byte is dropped by
    // the division.
    const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
}

QString encodeBase64Path(const QString& path)
{
    // Writes each character low byte first. For example, "A" becomes bytes 41 00 and then "QQA=".
    QByteArray bytes;
    for (QChar c : path) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return QString::fromLatin1(bytes.toBase64());
}

CommandLine parseCommandLine(const QStringList& args)
{
    CommandLine cl;
    const ArgumentScan scan = scanArguments(args);
    cl.verbose = scan.verbose;
    // An unknown option wins over everything, including --help and --version.
    if (!scan.unknownOption.isNull()) {
        cl.mode = CommandLine::Mode::Refused;
        cl.refusedOption = scan.unknownOption;
        return cl;
    }
    // "-h" gives usage only as the sole argument; among other arguments it is skipped as a known
    // option.
    if (scan.help || (args.size() == 1 && isOption(args[0], 'h'))) {
        cl.mode = CommandLine::Mode::Usage;
        return cl;
    }
    if (scan.version) {
        cl.mode = CommandLine::Mode::Version;
        return cl;
    }
    QString format;
    if (valueOf(args, findOption(args, 'f'), format)) {
        MovieFormat f;
        // A format that does not parse is kept in unknownFormat, so the caller can report it, and
        // cl.format stays empty.
        if (parseMovieFormat(format, f))
            cl.format = f;
        else
            cl.unknownFormat = format;
    }
    QString jobs;
    if (valueOf(args, findOption(args, 'j'), jobs))
        cl.batchJobs = std::max(0, jobs.toInt()); // not a number reads as 0
    const int atI = findOption(args, 'i');
    // -u is looked at only when there is no -i, so -i always takes precedence.
    const int atU = atI < 0 ? findOption(args, 'u') : -1;
    if (atI < 0 && atU < 0) {
        cl.mode = CommandLine::Mode::Batch;
        return cl;
    }
    QString value;
    // -i or -u given as the last argument, with no value after it, leads to Mode::Nothing.
    if (!valueOf(args, atI >= 0 ? atI : atU, value)) {
        cl.mode = CommandLine::Mode::Nothing;
        return cl;
    }
    cl.mode = CommandLine::Mode::Single;
    // With -u, both the input and the -o output are decoded from base64.
    cl.fromBase64 = atI < 0;
    cl.request.input = cl.fromBase64 ? decodeBase64Path(value) : value;

    QString port;
    if (valueOf(args, findOption(args, 's'), port)) {
        cl.socketOn = true;
        cl.port = port.toInt();
    }
    QString output;
    if (valueOf(args, findOption(args, 'o'), output))
        cl.request.output = cl.fromBase64 ? decodeBase64Path(output) : output;
    cl.request.layouts = readLayoutOption(args);
    cl.request.format = cl.format.value_or(MovieFormat::Mov);
    cl.request.unknownFormat = cl.unknownFormat;
    return cl;
}

QList<int> parseLayoutText(const QString& text)
{
    QList<int> ids;
    // Keeps only the pieces that parse as integers. For example, "0 1 x 2" gives 0, 1, 2.
    for (const QString& piece : text.split(' ', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int id = piece.toInt(&ok);
        if (ok)
            ids.append(id);
    }
    return ids;
}

// Nothing is inserted between the folder and the file name, so programFolder must already end in a
// separator.
QString configPath(const QString& programFolder) { return programFolder + QStringLiteral("config.ini"); }

int readLogSwitch(const QString& configFile)
{
    QSettings settings(configFile, QSettings::IniFormat);
    // A missing key or file reads as 0.
    return settings.value(QStringLiteral("Log/Switch"), 0).toInt();
}

// Reads items FileList/Input1 to InputN. A count of zero or less gives an empty list.
QList<ConvertRequest> readBatchList(const QString& configFile, std::optional<MovieFormat> commandLine)
{
    QSettings settings(configFile, QSettings::IniFormat);
    const int n = settings.value(QStringLiteral("FileList/ItemNum"), 0).toInt();
    const QString globalFormat = settings.value(QStringLiteral("FileList/Format")).toString();
    QList<ConvertRequest> items;
    for (int k = 1; k <= n; ++k) {
        const QString num = QString::number(k);
        ConvertRequest r;
        r.input = settings.value(QStringLiteral("FileList/Input") + num).toString();
        r.output = settings.value(QStringLiteral("FileList/Output") + num).toString();
        r.layouts = parseLayoutText(settings.value(QStringLiteral("FileList/Layout") + num).toString());
        // Format precedence per item: the item's own key, then the command line's -f, then
        // FileList/Format. An own or global value that does not parse lands in unknownFormat.
        const QString own = settings.value(QStringLiteral("FileList/Format") + num).toString();
        if (!own.isEmpty()) {
            if (!parseMovieFormat(own, r.format))
                r.unknownFormat = own;
        } else if (commandLine) {
            r.format = *commandLine;
        } else if (!globalFormat.isEmpty() && !parseMovieFormat(globalFormat, r.format)) {
            r.unknownFormat = globalFormat;
        }
        items.append(r);
    }
    return items;
}

QString usageText()
{
    return QStringLiteral("\n\n\n\n\nUSAGE: \n")
        + QStringLiteral("   Lumoconvert -i inputfilepath [-o outputfilepath] \n")
        + QStringLiteral("                              [-L layoutcount layout1 [layout2][...]]\n\n")
        + QStringLiteral("   Lumoconvert -m inputfilecount inputfile1 [inputfile2][...] [-o outputfilepath]\n")
        + QStringLiteral("                              [-L layoutcount layout1[layout2] [...]]\n\n")
        + QStringLiteral("Where\n\n")
        + QStringLiteral("   inputfilepath       Input File Path\n")
        + QStringLiteral("   outputfilepath      Output File Path\n")
        + QStringLiteral("   layoutcount         Number of layouts which the user chooses\n")
        + QStringLiteral("   layout1, layout2    layout id which user chooses\n\n")
        + QStringLiteral("OPTIONS:\n")
        + QStringLiteral("   -i  Specify one input file.    ex:  -i  \"D:/My File/test.lumo\"\n")
        + QStringLiteral("   -o  Specify output file path.  ex:  -o  \"D:/My File\"\n")
        + QStringLiteral("   -L  Specify the layout which user chooses. ex:  -L 3 0 1 2\n")
        + QStringLiteral("   -f  Movie format: mov (QuickTime, one track per stream; the default) or\n")
        + QStringLiteral("          mp4 (one composed picture that every player shows). ex:  -f mp4\n")
        + QStringLiteral("   -j  Batch list: how many items to convert at a time (default: the number\n")
        + QStringLiteral("          of processor cores; -j 1 converts one after another). ex:  -j 2\n")
        + QStringLiteral("   -s  Open the socket module to send current progress and receive\n")
        + QStringLiteral("          cancel command.\n")
        + QStringLiteral("   -h  Display this help message\n\n")
        + QStringLiteral("The arguments are case insensitive. -m equals -M.\n")
        + QStringLiteral("You can also use / instead of - . It's to say -m equals /m. \n\n")
        + QStringLiteral("Please be noticed that -i should not be used with -m . If there is a -i argument, the tool will ignore -m.\n\n")
        + QStringLiteral("If there is no \u2013o argument, lumoconverter uses the same path as the input file\n")
        + QStringLiteral("If there is no \u2013L argument, lumoconverter uses default layout.\n\n")
        + QStringLiteral("Examples:\n")
        + QStringLiteral("  Lumoconverter.exe -i D:/temp/test.lumo -o c:/aa -L 2 0 1\n")
        + QStringLiteral("  Lumoconverter.exe -m 2 D:/test.lumo \"C:/My File/test.lumo\" -L 0");
}

// hardware_concurrency may report 0, so at least 1 job is returned.
int defaultBatchJobs() { return int(std::max(1u, std::thread::hardware_concurrency())); }

void setProgressPort(int port) { g_progressPort = port; }
int progressPort() { return g_progressPort; }

} // namespace lumo
