#pragma once
// The folder the player finds its data files in ("about.ini", "layout.ini",
// "img/", the converter program). Set once at start-up, read everywhere.
#include <QString>

const QString& appDirectory();
void setAppDirectory(const QString& dir);
// Folder of a program path: backslashes become "/", and everything from the last "/" on goes.
QString directoryOfProgram(const QString& programPath);
// Folder of the program file that argument 0 names, symbolic links resolved,
// so that the data files are found whatever the working folder. A bare name
// (started through PATH) stands for the running program.
QString folderOfProgramFile(const QString& argument0);
