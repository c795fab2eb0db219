#pragma once

#include "TestUpdateServer.h"

#include <string>
#include <vector>

// The local server's named scenarios, one per kind of answer an update check
// or a firmware update can get.
struct CServerScenario {
    const char* name;
    const char* description;
};

constexpr const char* kDefaultScenario = "firmware-update";
constexpr int kDefaultPauseMs = 5000;

const std::vector<CServerScenario>& ServerScenarios();
// The named scenario's handler, or null for an unknown name. pauseMs is the
// sleeptime of "page-and-pause".
CTestUpdateServer::Handler MakeScenario(const std::string& name, int pauseMs = kDefaultPauseMs);
// The session cookie that "cookie" sets.
std::string ScenarioCookie();
// The texts the scenarios answer with, for tests to look for.
std::string ScenarioPauseHtml();
std::string ScenarioErrorText();
