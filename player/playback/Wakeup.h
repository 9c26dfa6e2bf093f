#pragma once
// A wake-up signal a thread can wait on together with its sockets: the
// playback threads block in poll() until data arrives or another thread asks
// them to look at their flags, instead of waking every few milliseconds.
class CWakeup {
public:
    CWakeup();
    ~CWakeup();
    CWakeup(const CWakeup&) = delete;
    CWakeup& operator=(const CWakeup&) = delete;

    // The descriptor that turns readable once signal() was called.
    int fd() const { return m_fd; }
    // Wakes the waiter (any thread); stays set until clear().
    void signal();
    // The waiter takes the signal down before it looks at its flags, so a
    // signal given after that look wakes its next wait.
    void clear();

private:
    int m_fd = -1;
};
