// Router between the implementation and a caller's event object: the implementation
// raises its events here, and they are passed on when the caller installed an object.
#pragma once
#include "component/ProgressEvent.h"

class ZkBaseCb : public ProgressEvent {
public:
    explicit ZkBaseCb(ProgressEvent* callerSink) : m_sink(callerSink) {}
    ~ZkBaseCb() override = default;

    void PercentDone(int value, bool& abort) override {
        abort = false;
        if (m_sink) m_sink->PercentDone(value, abort);
    }
    void AbortCheck(bool& abort) override {
        abort = false;
        if (m_sink) m_sink->AbortCheck(abort);
    }
    void ProgressInfo(const char* name, const char* value) override {
        if (m_sink) m_sink->ProgressInfo(name, value);
    }

private:
    ProgressEvent* m_sink;  // the caller's object; may be null
};
