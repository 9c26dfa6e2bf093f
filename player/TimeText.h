#pragma once
// Elapsed/total text of the time label.
#include <QString>

// "h:mm:ss"; hours zero-filled to two digits once the total reaches 10 hours.
QString formatPlayTime(quint32 seconds, quint32 totalSeconds);
