// A Win32 critical section that initialises and deletes itself, and its scoped lock.
#pragma once

#include "platform/critical_section.h"

// Constant-initialised: a static qlfCriticalSection is ready before any constructor runs.
class qlfCriticalSection : public CRITICAL_SECTION {
public:
    constexpr qlfCriticalSection() noexcept = default;
    ~qlfCriticalSection() { DeleteCriticalSection(this); }
    qlfCriticalSection(const qlfCriticalSection&) = delete;
    qlfCriticalSection& operator=(const qlfCriticalSection&) = delete;
};

// Enters on construction; leaves on destruction (also while an exception unwinds) when still held.
class qlfCriticalSectionLock {
public:
    explicit qlfCriticalSectionLock(qlfCriticalSection& section) : cs(&section)
    {
        EnterCriticalSection(cs);
        held = true;
    }
    ~qlfCriticalSectionLock() { leave(); }
    qlfCriticalSectionLock(const qlfCriticalSectionLock&) = delete;
    qlfCriticalSectionLock& operator=(const qlfCriticalSectionLock&) = delete;

    // Leaves early; the destructor then does nothing.
    void leave()
    {
        if (held)
            LeaveCriticalSection(cs);
        held = false;
    }

private:
    qlfCriticalSection* cs;
    bool held = false;
};
