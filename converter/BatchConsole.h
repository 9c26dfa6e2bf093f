#pragma once
// The console of a batch list converted several items at a time: every line
// of an item's converter is shown whole, tagged "[n] " with the item's number.
// Into a pipe or a file the items' "N %" lines pass through tagged like the
// rest; on a terminal they feed one status line, kept under the other lines
// and updated in place, with each running item's stage and percent.
#include <QString>

#include <map>

namespace lumo {

class BatchConsole {
public:
    explicit BatchConsole(bool inPlace) : m_bInPlace(inPlace) {}

    // A line of item n's converter (without its line feed).
    void itemLine(int item, const QString& text);
    // A line of the batch itself.
    void line(const QString& text);
    // Item n ended: it leaves the status line, which counts it as done.
    void itemEnded(int item);
    void setTotal(int items) { m_nTotal = items; }
    // Takes the status line away for good: what follows is plain lines.
    void finish();

private:
    struct Progress {
        QString stage;
        int percent = -1;
    };
    void print(const QString& text);
    void drawStatus();
    void wipeStatus();

    bool m_bInPlace;
    std::map<int, Progress> m_running;
    int m_nDone = 0;
    int m_nTotal = 0;
    qsizetype m_nStatusLength = 0; // length of the status line now on screen; 0 when none
};

} // namespace lumo
