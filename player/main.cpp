// lumoplayer: one player per user; a second start hands its recording to the first.
#include "AppDirectory.h"
#include "QuitSignals.h"
#include "SingleInstance.h"
#include "norrick_player.h"

#include <QApplication>
#include <QDebug>
#include <QMessageBox>

#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <unistd.h>

namespace {

std::atomic<bool> g_bWindowAlive{false};

// Qt ends the program with exit() when the X server goes away. The playback
// and screen threads still run then, and static objects would be destroyed
// under them: end at once instead. (Registered once Qt's own objects exist,
// so it runs before their destructors.)
void exitAtOnceWhileTheWindowLives()
{
    if (g_bWindowAlive)
        _exit(1);
}

} // namespace

int main(int argc, char* argv[])
{
    // The player handles the quit signals itself; SDL's handlers would swallow them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The segment lives for the whole process, so it exists before the application object.
    static CInstanceSegment segment;
    QApplication app(argc, argv);
    const CInstanceSegment::Role role = segment.open();
    const QStringList arguments = QApplication::arguments();

    if (role == CInstanceSegment::Role::First) {
        // The branding files are read before the window knows its program folder.
        setAppDirectory(folderOfProgramFile(arguments.first()));
        CQuitSignals quitSignals;
        auto* window = new norrick_player(arguments, &segment);
        QObject::connect(&quitSignals, &CQuitSignals::quitRequested, window, &norrick_player::quitPlayer);
        window->show();
        g_bWindowAlive = true;
        std::atexit(exitAtOnceWhileTheWindowLives);
        app.exec();
        delete window;
        g_bWindowAlive = false;
        segment.release();
        return 0;
    }
    if (role == CInstanceSegment::Role::Second) {
        if (arguments.size() == 2) {
            segment.handOver(arguments.at(1));
        } else if (arguments.size() == 1) {
            QMessageBox::information(nullptr, QStringLiteral("Warning !"), QStringLiteral("You'v already opened a Lumoplayer !"),
                                     QMessageBox::Ok);
        }
    }
    return 0;
}
