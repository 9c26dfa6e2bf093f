#pragma once
// The progress of transcoding lanes that run side by side, reported as one:
// the values (101 to 195) count the work done on all lanes together, so they
// rise as they do with one lane; the time left is that of the slowest lane,
// since the transcoding ends when its last lane ends.
#include <QElapsedTimer>
#include <QMutex>

#include <vector>

namespace lumo {

class CConvertEngine;

class LaneProgress {
public:
    // totalWork: the work of all lanes, in transcoding units (TranscodingWork).
    LaneProgress(CConvertEngine& engine, int lanes, double totalWork);

    // Starts the clock that the time left is measured with.
    void Start();
    // Lane lane has done done units of its work and has left units to go.
    // Called from the lanes' receive threads.
    void Report(int lane, double done, double left);

    // The time left from the lanes' figures, elapsed ms after the start: the
    // slowest lane's, each lane going on at its own speed so far; -1 while no
    // lane has done anything.
    static double SlowestLaneMs(const std::vector<double>& done, const std::vector<double>& left, double elapsedMs);

private:
    CConvertEngine& m_engine;
    QMutex m_mutex; // one lane reports at a time: the values stay in order
    std::vector<double> m_done;
    std::vector<double> m_left;
    double m_total;
    QElapsedTimer m_clock;
};

} // namespace lumo
