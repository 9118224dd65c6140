// Root of the public component classes: gives each a virtual destructor.
#pragma once

class ZkObject {
public:
    ZkObject() = default;
    virtual ~ZkObject() = default;
    ZkObject(const ZkObject&) = delete;
    ZkObject& operator=(const ZkObject&) = delete;
};
