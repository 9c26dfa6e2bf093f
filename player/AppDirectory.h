#pragma once
// The folder the player finds its data files in ("about.ini", "layout.ini",
// "img/", the converter program). Set once at start-up, read everywhere.
#include <QString>

const QString& appDirectory();
void setAppDirectory(const QString& dir);
// Folder of a program path: backslashes become "/", and everything from the last "/" on goes.
QString directoryOfProgram(const QString& programPath);
