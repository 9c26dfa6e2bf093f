// lumoconverter: converts one recording, or the batch list of "config.ini",
// into QuickTime or MP4 movies, one per chosen layout. Exit code: the first failing
// step's result code, 0 when everything converted.
#include "BatchRunner.h"
#include "ConsoleOutput.h"
#include "ConversionLog.h"
#include "ConvertEngine.h"
#include "ConverterConfig.h"
#include "LibraryMessages.h"
#include "Platform.h"
#include "SignalCancel.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace lumo;

namespace {

// The three steps for one recording; the code of the first failing one.
int convertOne(CConvertEngine& engine, const ConvertRequest& r)
{
    if (!r.unknownFormat.isEmpty()) {
        // Nothing is converted into a format that was not asked for.
        std::printf("unknown movie format: %s (mov or mp4)\n", r.unknownFormat.toLocal8Bit().constData());
        return kResultInput;
    }
    int code = engine.CheckPath(r.input, r.output);
    if (code != 0) {
        std::printf("checkpath error:%d\n", code);
        return code;
    }
    code = engine.CheckSpace(r.input, r.output, r.layouts, r.format);
    if (code != 0) {
        std::printf("checkspace error:%d\n", code);
        return code;
    }
    code = engine.StartConversion(r.input, r.output, r.layouts, r.format);
    if (code != 0)
        std::printf("convert error:%d\n", code);
    return code;
}

// From here on a signal cancels the engine's conversions; one that came
// earlier cancels them at once.
void cancelOnSignal(SignalCancel& signalCancel, CConvertEngine& engine)
{
    signalCancel.setHandler([&engine] { engine.CancelRun(); });
    if (signalCancel.received())
        engine.CancelRun();
}

// The folder of the running program file with a trailing "/", symbolic links
// resolved: the data files are found there whatever the working folder and
// however the program was started (by path, through PATH, through a link).
QString programFolder() { return QCoreApplication::applicationDirPath() + QLatin1Char('/'); }

// The log goes beside the program; where users cannot write there (an
// installed program), into the user folder. The process of one item of a
// batch run side by side adds to the log the batch started.
void openLog(const QString& programFolder, const QString& userFolder, bool append)
{
    const auto open = append ? &ConversionLog::openToAppend : &ConversionLog::open;
    if (!open(programFolder))
        open(userFolder + QLatin1Char('/'));
}

// The batch list, items converted side by side, each in a process of its own.
int convertSideBySide(SignalCancel& signalCancel, const QString& exePath, const QString& userFolder,
                      const QList<ConvertRequest>& items, int jobs, bool verbose)
{
    BatchRunner runner(exePath, userFolder, jobs, verbose);
    signalCancel.setHandler([&runner] { runner.Cancel(); });
    if (signalCancel.received())
        runner.Cancel();
    const int code = runner.Run(items);
    signalCancel.setHandler(nullptr);
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    // First, before any thread exists: every later thread inherits the blocked signals.
    SignalCancel signalCancel;
    QCoreApplication app(argc, argv);

    platform::terminateStrayTranscoders();

    const QString userFolder = platform::userFolder();
    QDir().mkpath(userFolder);
    const QString exePath = programFolder();

    // A log that cannot be created stays off; the conversion goes on.
    const int batchItem = BatchRunner::ItemOfThisProcess();
    if (readLogSwitch(configPath(exePath)) == 1)
        openLog(exePath, userFolder, batchItem != 0);
    if (batchItem != 0)
        ConversionLog::setLinePrefix(QStringLiteral("[%1] ").arg(batchItem));
    convLog(QStringLiteral("ExePath = ") + exePath + QStringLiteral("UserFolder") + userFolder);

    QStringList args = app.arguments();
    args.removeFirst();
    for (const QString& a : args)
        convLog(a);

    int code = 0;
    std::unique_ptr<CConvertEngine> engine;
    const CommandLine cl = parseCommandLine(args);
    showLibraryMessages(cl.verbose);
    switch (cl.mode) {
    case CommandLine::Mode::Usage:
        std::printf("%s", usageText().toLocal8Bit().constData());
        break;
    case CommandLine::Mode::Version:
        std::printf("lumoconverter %s\n", LUMO_VERSION);
        break;
    case CommandLine::Mode::Refused:
        std::fprintf(stderr, "lumoconverter: unknown option %s\n%s\n", cl.refusedOption.toLocal8Bit().constData(),
                     usageText().toLocal8Bit().constData());
        code = 1;
        break;
    case CommandLine::Mode::Nothing:
        break;
    case CommandLine::Mode::Single:
        if (cl.fromBase64) {
            convLog(QStringLiteral(" InputFile ") + cl.request.input);
            convLog(QStringLiteral(" OutputFile ") + cl.request.output);
        }
        if (cl.socketOn)
            setProgressPort(cl.port);
        engine = std::make_unique<CConvertEngine>(exePath, userFolder, cl.socketOn);
        cancelOnSignal(signalCancel, *engine);
        code = convertOne(*engine, cl.request);
        break;
    case CommandLine::Mode::Batch: {
        const QList<ConvertRequest> items =
            cl.unknownFormat.isEmpty() ? readBatchList(configPath(exePath), cl.format) : QList<ConvertRequest>();
        const int jobs = int(std::min<qsizetype>(cl.batchJobs > 0 ? cl.batchJobs : defaultBatchJobs(), items.size()));
        if (jobs > 1) {
            code = convertSideBySide(signalCancel, exePath, userFolder, items, jobs, cl.verbose);
            break;
        }
        engine = std::make_unique<CConvertEngine>(exePath, userFolder, false);
        cancelOnSignal(signalCancel, *engine);
        if (!cl.unknownFormat.isEmpty()) {
            ConvertRequest refused;
            refused.unknownFormat = cl.unknownFormat;
            code = convertOne(*engine, refused);
            break;
        }
        for (const ConvertRequest& item : items) {
            code = convertOne(*engine, item);
            if (code != 0)
                break;
        }
        break;
    }
    }
    std::fflush(stdout);

    convLog(QStringLiteral("End Convert, return %1").arg(code) + QStringLiteral("\r\n"));
    signalCancel.setHandler(nullptr);
    engine.reset();
    finishLibraryMessages();
    ConversionLog::close();
    return code;
}
