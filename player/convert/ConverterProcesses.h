#pragma once
// The converter processes of this player. The converter a player starts is
// remembered (process id and start time) in the user's runtime folder until
// it ends, so that a player that crashed leaves a way to end it; no other
// process, whatever its name, is ever ended. Players share a conversion lock
// segment ("SMForLumoConvert") while they check for such a converter.
#include <QString>
#include <QtGlobal>

// The record of the running converter: $XDG_RUNTIME_DIR (or Qt's fallback
// folder for it) / "lumoplayer-converter.pid".
QString converterRecordPath();

void rememberConverter(qint64 nPid);
// Removes the record when it still names this process.
void forgetConverter(qint64 nPid);

// The kernel's start time of a process (clock ticks since boot); 0 when gone.
quint64 processStartTime(qint64 nPid);

// Takes the conversion lock (a lock left by a player that crashed is taken
// over) and ends the converter that the record names when that process still
// runs with the recorded start time. False when another live player holds the
// lock: it may be converting right now.
bool endStrayConverter();
