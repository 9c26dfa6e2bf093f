#include "LaneProgress.h"

#include "../ConvertEngine.h"

#include <QMutexLocker>

#include <algorithm>

namespace lumo {

LaneProgress::LaneProgress(CConvertEngine& engine, int lanes, double totalWork)
    : m_engine(engine)
    , m_done(size_t(lanes), 0.0)
    , m_left(size_t(lanes), 0.0)
    , m_total(totalWork)
{
}

void LaneProgress::Start()
{
    QMutexLocker lock(&m_mutex);
    m_clock.start();
}

double LaneProgress::SlowestLaneMs(const std::vector<double>& done, const std::vector<double>& left, double elapsedMs)
{
    double slowest = -1;
    for (size_t i = 0; i < done.size(); ++i) {
        // A lane that has done nothing yet has no speed to go by.
        if (done[i] > 0)
            slowest = std::max(slowest, elapsedMs / done[i] * left[i]);
    }
    return slowest;
}

void LaneProgress::Report(int lane, double done, double left)
{
    QMutexLocker lock(&m_mutex);
    if (lane < 0 || size_t(lane) >= m_done.size())
        return;
    m_done[size_t(lane)] = done;
    m_left[size_t(lane)] = left;
    double all = 0;
    for (double d : m_done)
        all += d;
    const double r = m_total > 0 ? std::min(1.0, all / m_total) : 1.0;
    const int value = m_engine.TranscodingProgressValue(r);
    if (!m_engine.notifyProgressOn()) {
        m_engine.console().update(value - 100, r);
        return;
    }
    m_engine.NotifyProgress(value);
    const double elapsed = double(m_clock.elapsed());
    const double slowest = SlowestLaneMs(m_done, m_left, elapsed);
    if (slowest >= 0 && all > 0) {
        // What follows the transcoding (the composition of MP4 pictures) goes
        // at the speed of all lanes together.
        m_engine.NotifyTimeLeft(int(slowest) + m_engine.TranscodingTimeLeft(elapsed / all, 0));
    }
}

} // namespace lumo
