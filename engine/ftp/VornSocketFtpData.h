#pragma once

#include "engine/VornEngineSocket.h"

#include <cstdint>
#include <string>

class VornSocketFtp;

// Data states of an FTP data connection.
enum class VornFtpDataState : int32_t {
    FTP_DATA_STATE_RECEIVING = 0,
    FTP_DATA_STATE_VOID = 1,
};
using enum VornFtpDataState;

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
    void OnConnectionState(VornSocketState oldState, VornSocketState newState) override;
    void OnReceived(int32_t count) override;
    bool Reset(bool restart, bool keepSlot) override;
    void SendRequest() override {}
    void PostStatus(const std::string&) override {}
    void UpdateStatus() override {}

    static std::string DataStateName(VornFtpDataState state);
    void SetDataState(VornFtpDataState state) { m_dataState = state; }
    VornFtpDataState DataState() const { return m_dataState; }
    VornSocketFtp* Control() const { return m_control; }

private:
    VornFtpDataState m_dataState = FTP_DATA_STATE_VOID;
    VornSocketFtp* m_control;
};
