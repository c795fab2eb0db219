#pragma once

#include "UpdateServerTask.h"
#include "upgradesrpc.pb.h"

#include <array>
#include <atomic>

class CLink;
class CPort;

// The update check: probes the interface, reads its identity and asks the
// update server what it offers. Manual, or silent (weekly).
class CUpdateCheckTask : public CUpdateServerTask {
public:
    static constexpr int kProbeTimeoutMs = 2500;
    static constexpr int kReadTimeoutMs = 5000;

    ~CUpdateCheckTask() override = default;
    const char* getClassName() const override { return "CUpdateCheckTask"; }

    bool Run() override;
    void OnSuccess() override;
    void OnFailure() override;

    const lumorarpc::pbResponse& Response() const { return m_response; }
    bool IsSilent() const { return m_silent; }
    // A silent check reports no progress either.
    void SetSilent(bool silent)
    {
        m_silent = silent;
        m_quiet = silent;
    }
    bool UpdateAvailable() const;
    bool FirmwareCorrupt() const { return m_firmwareCorrupt; }

private:
    void ReadDevice(CPort& port, CLink& link, std::string& serial);
    void Probe(CPort& port, CLink& link);
    void Ask(CLink& link, const std::string& serial);

    lumorarpc::pbResponse m_response;
    std::array<unsigned char, 29> m_netDetails{};
    std::array<unsigned char, 6> m_cbVersion{};
    bool m_firmwareCorrupt = false;
    bool m_silent = false;
};
