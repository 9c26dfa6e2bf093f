#pragma once
// The batch list converted several items at a time. Each item runs in a
// converter process of its own (this program with -i, -o, -L and -f), so the
// items share nothing but the disks: each has its own run folder, its own
// frame processor, its own progress and its own result code.
//
// The outcome is that of converting the items one after another:
// - items start in list order, each once the one before it has passed its
//   checks, so an item that fails them keeps every later one from starting;
// - an item that fails ends the batch: the items after it that are running
//   are cancelled, those before it finish; the exit code is that of the first
//   failing item in list order;
// - an item starts beside running ones only when the disks hold room for all
//   of them; otherwise it waits until they have ended and then checks alone;
// - a cancel (Ctrl+C, SIGTERM) cancels every running item and starts no more.
#include "ConvertEngine.h"
#include "ConverterConfig.h"
#include "BatchConsole.h"

#include <QObject>

#include <atomic>
#include <optional>
#include <vector>

class QEventLoop;
class QProcess;

namespace lumo {

class BatchRunner : public QObject {
public:
    BatchRunner(const QString& exePath, const QString& userFolder, int jobs, bool verbose);
    ~BatchRunner() override;

    // Converts the items at most `jobs` at a time; the exit code.
    int Run(const QList<ConvertRequest>& items);
    // From any thread: cancels the running items and starts no more.
    void Cancel();

    // The number of the batch item this process converts for a batch run side
    // by side (lines of its log are tagged with it); 0 when none.
    static int ItemOfThisProcess();

private:
    struct Item {
        int number = 0;
        ConvertRequest request;
        QProcess* process = nullptr;
        QByteArray pending;   // output after its last complete line
        bool checked = false; // passed its checks, or ended
        bool ended = false;
        int code = kResultOk;
        // What a space check of the item alone found: its code and needs.
        std::optional<int> spaceCode;
        CConvertEngine::SpaceNeed need;
        std::optional<uint64_t> outputFileSystem, userFileSystem;
        bool toldWaiting = false;
    };

    void LaunchWhatFits();
    bool FitsBesideRunning(Item& item);
    void CheckSpaceAlone(Item& item);
    uint64_t ReservedOn(uint64_t fileSystem) const;
    void Start(size_t index);
    void ReadOutput(size_t index);
    void Ended(size_t index, int code);
    void CancelNow();
    int RunningCount() const;
    int ExitCode() const;

    QString m_strUserFolder;
    int m_nJobs;
    bool m_bVerbose;
    CConvertEngine m_spaceProbe; // space checks in this process, without converting
    BatchConsole m_console;
    std::vector<Item> m_items;
    size_t m_nNext = 0;          // the next item to start
    int m_nFirstFailed = -1;     // index of the first failing item in list order
    bool m_bStopping = false;    // no more items start
    bool m_bCancelled = false;
    std::atomic<bool> m_bCancelRequested{false};
    QEventLoop* m_pLoop = nullptr;
};

} // namespace lumo
