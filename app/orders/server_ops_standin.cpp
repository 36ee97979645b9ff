// Interim forms of the report upload's server operations that the update steps
// and the exchange menu call, until that module is in the build (its own
// definitions replace these weak ones). The single-file download is the one the
// update steps need and follows the operations' common frame.
#include "exchange.h"

#include "client_proto.h"
#include "connections.h"
#include "message_box.h"
#include "orders.h"
#include "settings.h"
#include "terminal_root.h"

// Downloads one file for a named operation of the settings, and answers for three other operations
// with an error box and -1. The download makes sure there is a connection, looks up the
// operation's address and credentials, opens a protocol client and fetches into localPath.
// Failures after the connection step gather in Client_LastError, cleared at the start, and are
// shown once at the end.
__attribute__((weak)) int Client_DownloadFile(gxUI* ui, const char* operation, const char* remoteName,
                                              const char* localPath) {
    Client_LastError()[0] = 0;
    bool broughtUp = false;
    // A connection that was already up belongs to the caller and stays up; broughtUp marks one
    // made here. A failed connect returns its own code at once, without the error box below.
    if (!Conn_IsConnected()) {
        int r = Conn_ConnectByName(ui, nullptr);
        if (r != 0) return r;
        broughtUp = true;
    }
    int result = -1;
    const char *url = nullptr, *login = nullptr, *pass = nullptr, *ca = nullptr, *cc = nullptr, *pkey = nullptr;
    ClientProto* client = nullptr;
    char error[CLIENT_ERROR_SIZE] = "";
    if (Client_FindOperation(operation, &url, &login, &pass, &ca, &cc, &pkey)) {
        if (!url || !url[0]) {
            Client_SetLastError("В ФАЙЛЕ НАСТРОЕК НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ ПАРАМЕТР ДЛЯ ОПЕРАЦИИ '%s' В РАЗДЕЛЕ 'client'",
                                operation);
        } else if (!(client = Client_OpenErrBuf(ui, url, login, pass, APP_DATA_DIR, ca, cc, pkey, Conn_GetTimeout(),
                                                error, sizeof error))) {
            Client_SetLastError("%s", error);
        } else {
            // The old local file is removed before the transfer and a partial one after a failure,
            // so a file left at localPath after a failed transfer cannot be taken for a new
            // download.
            OsUnlink(localPath);
            if (client->GetKind() == CLIENT_KIND_HTTP) client->GetSize(nullptr, remoteName);
            // A negative code is passed on to the caller, while zero and positive results both
            // become 0.
            int r = client->GetFile(ui, remoteName, localPath);
            if (r < 0) {
                OsUnlink(localPath);
                Client_SetLastError("%s", client->GetErrorText());
                result = r;
            } else {
                result = 0;
            }
        }
    }
    // The client is deleted while the connection is still up; deleting null is harmless when none
    // was opened.
    delete client;
    if (broughtUp) Conn_Disconnect();
    if (result != 0) Ui_MessageBox(ui, "ОШИБКА", Client_LastError(), MB_OK | MB_ALARM);
    return result;
}

__attribute__((weak)) int Client_UpdateCert(gxUI* ui) {
    Ui_MessageBox(ui, "ОШИБКА", "ФУНКЦИЯ:\nClient_UpdateCert\nНЕ РЕАЛИЗОВАНА", MB_OK | MB_ALARM);
    return -1;
}

__attribute__((weak)) int Client_LoadGoodList(gxUI* ui) {
    Ui_MessageBox(ui, "ОШИБКА", "ФУНКЦИЯ:\nClient_LoadGoodList\nНЕ РЕАЛИЗОВАНА", MB_OK | MB_ALARM);
    return -1;
}

__attribute__((weak)) int Client_UploadOrderPacketUdisk(gxUI* ui) {
    Ui_MessageBox(ui, "ОШИБКА", "ФУНКЦИЯ:\nClient_UploadOrderPacketUdisk\nНЕ РЕАЛИЗОВАНА", MB_OK | MB_ALARM);
    return -1;
}
