#pragma once
// The converter's process-wide log "ConversionLog.txt" in the program folder:
// each call writes the text and "\r\n" in UTF-8 and flushes at once. While the
// log is off, calls do nothing.
#include <QString>

namespace lumo {

class ConversionLog {
public:
    // Deletes an old log and starts a new one in folder; false leaves the log off.
    static bool open(const QString& folder);
    // Adds to the log that another converter process of this run started in
    // folder (the items of a batch list converted side by side); false when
    // there is none to add to.
    static bool openToAppend(const QString& folder);
    static void close();
    static bool isOn();
    static void write(const QString& text);
    // Put before every later line (the batch item a process converts).
    static void setLinePrefix(const QString& prefix);
};

inline void convLog(const QString& text) { ConversionLog::write(text); }

} // namespace lumo
