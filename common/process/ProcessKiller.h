#pragma once
// Ends stray helper processes by executable name. Only the current user's
// processes are looked at: another user's converter is none of our business.
#include <QString>

// Kills every process of this user (other than this one) whose executable
// file name equals `name`, ignoring case. Returns how many were signalled.
int terminateProcessesNamed(const QString& name);

// Executable file name of a process, from /proc; empty when unreadable.
QString processExecutableName(long pid);
