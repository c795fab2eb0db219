#pragma once

#include "KZRObject.h"

// Work for the task runner: Run on the worker thread, completion on the GUI
// thread. Tasks are owned by their creators and reused run after run.
class CTask : public CKZRObject {
public:
    virtual bool Run() = 0;
    virtual void OnSuccess() {}
    virtual void OnSuccessInWorker() {}
    virtual void OnFailure() {}
    virtual void OnFailureInWorker() {}
};
