// The frame shared by the back-office operations: the link brought up for one
// operation (and taken down after it), the entry's settings and the open client.
#pragma once

#include "client_proto.h"
#include "connections.h"
#include "exchange.h"
#include "settings.h"
#include "text_helpers.h"

#include <mxml.h>

// The link of one operation: brought up when none was, taken down afterwards.
struct ExchangeLink {
    bool broughtUp = false;
    int Up(gxUI* ui) {
        if (Conn_IsConnected()) return 0;
        int r = Conn_ConnectByName(ui, nullptr);
        if (r == 0) broughtUp = true;
        return r;
    }
    ~ExchangeLink() {
        if (broughtUp) Conn_Disconnect();
    }
};

// The entry's settings and the open client of one operation.
struct ExchangeOp {
    mxml_node_t* entry = nullptr;
    const char* url = nullptr;
    const char* login = nullptr;
    const char* pass = nullptr;
    const char* ca = nullptr;
    const char* cc = nullptr;
    const char* pkey = nullptr;
    const char* arch = nullptr;
    bool requestMode = false;
    unsigned timeoutMs = 0, periodMs = 0;
    ClientProto* client = nullptr;
    char error[CLIENT_ERROR_SIZE] = "";
    ~ExchangeOp() { delete client; }

    // 0, or -1 with the last error set.
    int Open(gxUI* ui, const char* name, const char* noUrlText, bool needCa = false) {
        entry = Client_FindOperation(name, &url, &login, &pass, &ca, &cc, &pkey);
        if (!entry) return -1;
        arch = mxmlElementGetAttr(entry, "arch");
        if (arch && !arch[0]) arch = nullptr;
        requestMode = Client_RequestMode(entry, &timeoutMs, &periodMs) != 0;
        if (needCa && (!ca || !ca[0])) {
            Client_SetLastError("СЕРТИФИКАТЫ БЕЗОПАСНОСТИ НЕ ИСПОЛЬЗУЮТСЯ ДЛЯ ЭТОГО СОЕДИНЕНИЯ");
            return -1;
        }
        if (!url || !url[0]) {
            Client_SetLastError("%s", noUrlText);
            return -1;
        }
        client = Client_OpenErrBuf(ui, url, login, pass, APP_DATA_DIR, ca, cc, pkey, Conn_GetTimeout(), error,
                                   sizeof error);
        if (!client) {
            Client_SetLastError("%s", error);
            return -1;
        }
        return 0;
    }
    int Fail(int code) {
        Client_SetLastError("%s", client->GetErrorText());
        return code < 0 ? code : -1;
    }
    // Moves a loaded file into the archive folder on the server; 0 or the code.
    int Archive(gxUI* ui, const char* name) {
        // The delete shows no note of its own, but it is the user's wait all the same.
        ClientForeground watch(ui);
        char target[CLIENT_PATH_SIZE];
        Str_Format(target, sizeof target, "%s/%s", arch, name);
        int r = client->Delete(nullptr, target);
        if (r != 0 && r != CLIENT_ERR_REFUSED) return r;
        return client->Rename(ui, name, target);
    }
};

