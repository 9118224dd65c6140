// Event sink through which a caller can follow a long operation and stop it. Each
// abort flag is an out flag: true asks the running operation to stop; the defaults
// leave it false and ignore the event.
#pragma once

class ProgressEvent {
public:
    ProgressEvent() = default;
    virtual ~ProgressEvent() = default;

    // How much of the work is done (a value such as a percentage).
    virtual void PercentDone(int value, bool& abort) { (void)value; abort = false; }
    // Polled while the operation waits, so that it can be stopped.
    virtual void AbortCheck(bool& abort) { abort = false; }
    // A named piece of progress information.
    virtual void ProgressInfo(const char* name, const char* value) { (void)name; (void)value; }
};
