#pragma once

#include "engine/VornEngineSocket.h"

#include <cstdint>
#include <string>

class VornSocketFtp;

// Data states of an FTP data connection.
constexpr int32_t FTP_DATA_STATE_RECEIVING = 0;
constexpr int32_t FTP_DATA_STATE_VOID = 1;

// The passive data connection of one FTP control connection: same number and engine, no segment of its
// own. It hands every byte it receives to its control connection, and its failures are the control's
// (the engine hands them over).
class VornSocketFtpData : public VornEngineSocket {
public:
    VornSocketFtpData(VornSocketFtp* control, const VornUrl& url);
    ~VornSocketFtpData() override;

    void OnReadable() override;
    std::string StateName() const override;
    uint32_t ReceiveSpace() override;
    bool IsReceivingBody() const override { return m_dataState == FTP_DATA_STATE_RECEIVING; }
    void OnConnectionState(int32_t oldState, int32_t newState) override;
    void OnReceived(int32_t count) override;
    bool Reset(bool restart, bool keepSlot) override;
    void SendRequest() override {}
    void PostStatus(const std::string&) override {}
    void UpdateStatus() override {}

    static std::string DataStateName(int32_t state);
    void SetDataState(int32_t state) { m_dataState = state; }
    int32_t DataState() const { return m_dataState; }
    VornSocketFtp* Control() const { return m_control; }

private:
    int32_t m_dataState = FTP_DATA_STATE_VOID;
    VornSocketFtp* m_control;
};
