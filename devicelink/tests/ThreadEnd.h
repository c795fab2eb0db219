#pragma once

#include <atomic>

// Tells whether a thread has run its exit to the end: Watch, called on that
// thread, arms a thread-local object whose destructor sets Ended. Such
// destructors run as the thread exits, after its body and its toolkit's exit
// code, so joining the thread makes Ended true.
class CThreadEnd {
public:
    void Watch()
    {
        thread_local Notifier notifier;
        notifier.flag = &m_ended;
    }
    bool Ended() const { return m_ended.load(); }

private:
    struct Notifier {
        std::atomic<bool>* flag = nullptr;
        ~Notifier()
        {
            if (flag)
                flag->store(true);
        }
    };
    std::atomic<bool> m_ended{false};
};
