/*
 * Formats seconds as h:mm:ss: 3725 s shows as 1:02:05, or as 01:02:05 when the total is 36000 s or
 * more.
 */
#include "TimeText.h"

QString formatPlayTime(quint32 seconds, quint32 totalSeconds)
{
    const quint32 h = seconds / 3600, m = (seconds % 3600) / 60, s = seconds % 60;
    const int hourWidth = totalSeconds < 36000 ? 0 : 2;
    return QStringLiteral("%1:%2:%3")
        .arg(h, hourWidth, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
}
