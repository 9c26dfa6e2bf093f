// lumoplayer: one player per user; a second start hands its recording to the first.
#include "AppDirectory.h"
#include "SingleInstance.h"
#include "norrick_player.h"

#include <QApplication>
#include <QDebug>
#include <QMessageBox>

int main(int argc, char* argv[])
{
    // The segment lives for the whole process, so it exists before the application object.
    static CInstanceSegment segment;
    QApplication app(argc, argv);
    const CInstanceSegment::Role role = segment.open();
    const QStringList arguments = QApplication::arguments();

    if (role == CInstanceSegment::Role::First) {
        // The branding files are read before the window knows its program folder.
        setAppDirectory(folderOfProgramFile(arguments.first()));
        auto* window = new norrick_player(arguments, &segment);
        window->show();
        app.exec();
        delete window;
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
