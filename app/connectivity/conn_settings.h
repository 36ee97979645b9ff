// Connection settings: the current-link record the link starts fill and read.
//
// Only the record is declared here, as the Bluetooth starts use it; the settings
// reader and writer, the accessors and the platform's Wi-Fi record come with the
// connection-settings module, which replaces this header.
#pragma once

#include <stdint.h>

enum ConnType : uint16_t {
    CONN_NONE = 0,
    CONN_WIFI = 1,
    CONN_GPRS = 2,
    CONN_ETH1 = 3,
    CONN_BLUETOOTH = 5,
    CONN_BLUETOOTH_COM = 6,
};

// The platform's access-point record (868 bytes) as far as this record needs it.
struct ConnWifiPart {
    unsigned char bytes[868];
};

struct ConnParam {
    uint16_t type; // ConnType; 0 when no link is up
    uint32_t timeout;
    uint8_t dhcp;
    char ip[16], mask[16], gw[16], dns[16];
    ConnWifiPart wifi;
    uint8_t slot;
    char pin[48];
    char apn[48];
    char login[48];
    char pass[48];
    char btPinCode[20];
    uint16_t btTimeScan;
    int32_t btTimeWaitConnect;
    char btmac[32];
    char btname[64];
    char name[64];
};
