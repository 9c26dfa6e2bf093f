#pragma once
// The converter's process-wide log "ConversionLog.txt" in the program folder:
// each call writes the text and "\r\n" in UTF-8 and flushes at once. While the
// log is off, calls do nothing.
#include <QString>

#include <atomic>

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
    // The same without the lock: lines written per picture test it before
    // they build their text, so a conversion without a log formats nothing.
    static bool isOnFast();
    static void write(const QString& text);
    // Put before every later line (the batch item a process converts).
    static void setLinePrefix(const QString& prefix);
};

inline void convLog(const QString& text) { ConversionLog::write(text); }
namespace detail {
extern std::atomic<bool> g_logOn; // whether a log file is open
}
inline bool ConversionLog::isOnFast() { return detail::g_logOn.load(std::memory_order_relaxed); }
inline bool convLogOn() { return ConversionLog::isOnFast(); }

} // namespace lumo
