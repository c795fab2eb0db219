#pragma once

#include <functional>
#include <vector>

class CLink;

// Every operation of the link that reads what the device sends: each
// command of the device command set, the scan, the ping, the file channel,
// and stream replies on each channel as a relayed server command reads
// them. Results are checked where the operation promises something of them;
// a broken promise aborts.
struct LinkOperation {
    const char* name;
    std::function<void(CLink&)> run;
    // What a well-behaved host has done before, if anything (a ping reply
    // follows a ping request); the seeds are recorded after it.
    void (*prelude)(CLink&);
};
const std::vector<LinkOperation>& LinkOperations();
