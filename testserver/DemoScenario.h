#pragma once

#include "TestUpdateServer.h"

#include <string>

// The demo's server. An update check is answered with an offered firmware
// update; a firmware update runs: versions read ('S' 0x14), the interface
// restarted into firmware reception ('S' 0x06), "image.bin" (256 KiB),
// "pack.bin" (64 KiB), DemoFileName(), then a closing text without commands,
// which ends the session. The files are large enough for the progress gauge
// to be seen moving. Unknown steps get an EError reply.
CTestUpdateServer::Handler MakeDemoScenario();
// Its answer to an update check: a page whose link starts the update.
CScriptedReply DemoUpdateOffer();

// What the scenario sends, for comparison with what the device received.
std::string DemoImage();
std::string DemoPack();
std::string DemoFileName();
std::string DemoFileContent();
