// The report package and the card log to the back office or a USB disk, and the
// smaller server operations: the access check, the goods list, one file for the
// updates and the certificates.
#include "exchange.h"
#include "exchange_session.h"

#include "message_box.h"
#include "order_registry.h"
#include "order_store_io.h"
#include "orders.h"
#include "pending_records.h"
#include "osal.h"
#include "shared_services.h"
#include "terminal_root.h"
#include "usb_storage.h"
#include "xml_helpers.h"
#include "zip.h"

#include <string.h>
#include <sys/stat.h>

namespace {

// The path works by literal concatenation, so APP_DATA_DIR must end with a slash. Both report
// uploads read this log and delete it only at the end of a successful run.
const char kCardLog[] = APP_DATA_DIR "card.log";
// The %s takes the operation's name; OpenOp fills it in before the connection is tried.
const char kNoUrl[] = "В ФАЙЛЕ НАСТРОЕК НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ ПАРАМЕТР ДЛЯ ОПЕРАЦИИ '%s' В РАЗДЕЛЕ 'client'";

// Opens the server operation of that name, its missing URL told in the operation's words.
int OpenOp(gxUI* ui, ExchangeOp& op, const char* name, bool needCa = false) {
    char noUrl[256];
    Str_Format(noUrl, sizeof noUrl, kNoUrl, name ? name : "");
    // Callers treat any nonzero result as failure and break out to their common ending, where the
    // last error is shown.
    return op.Open(ui, name, noUrl, needCa);
}

const char kCardLogKept[] = "ЖУРНАЛ КАРТОЧНЫХ ОПЕРАЦИЙ НЕ ВЫГРУЖЕН\nФАЙЛ card.log СОХРАНЕН";

// A missing file gives -1 and an empty one 0, so the callers' test "size > 0" turns both away at
// once.
long FileSize(const char* path) {
    struct stat st;
    return OsStat(path, &st) == 0 ? (long)st.st_size : -1;
}

// An attribute that is present but empty counts as absent, so pack="" means no packing. The text
// belongs to the XML element: do not free it, and do not use it after the tree is gone.
const char* AttrOrNull(mxml_node_t* e, const char* name) {
    const char* v = e ? mxmlElementGetAttr(e, name) : nullptr;
    return v && v[0] ? v : nullptr;
}

// The file that leaves the terminal: source packed into <source without its
// extension>.<pack> under member, or source itself when there is no pack or the
// packing failed (then *packFailed and the packer's text in the last error).
// ext gets the extension of the final name.
struct Outgoing {
    // What to send: the source at first, the archive once packing has succeeded.
    char path[CLIENT_PATH_SIZE] = "";
    char ext[32] = "";
    // Set only when path names an archive made here. The destructor relies on it, so the source
    // file is never deleted.
    bool packed = false;
    bool packFailed = false;
    // With source "package.xml" and pack "zip" the archive is "package.zip" beside it, and ext
    // becomes "zip". Without a pack, or after a failed packing, path stays the source and ext
    // stays plainExt, so the caller sends whatever path names in either case.
    void Make(const char* source, const char* member, const char* pack, const char* plainExt) {
        Str_Copy(path, source, sizeof path);
        Str_Copy(ext, plainExt, sizeof ext);
        if (!pack) return;
        char archive[CLIENT_PATH_SIZE];
        Str_Copy(archive, source, sizeof archive);
        char* dot = strrchr(archive, '.');
        char* slash = strrchr(archive, '/');
        // Only a dot after the last slash starts an extension; in "/data.d/report" the dot belongs
        // to the folder and the name is left whole.
        if (dot && (!slash || dot > slash)) *dot = 0;
        Str_AppendFormat(archive, sizeof archive, ".%s", pack);
        char error[CLIENT_LAST_ERROR_SIZE] = "";
        if (Zip_PackFile(source, member, archive, pack, error, sizeof error) == 0) {
            Str_Copy(path, archive, sizeof path);
            Str_Copy(ext, pack, sizeof ext);
            packed = true;
        } else {
            // A failed packing may leave a partial archive. It goes now, because packed stays
            // false and the destructor will not remove it.
            OsUnlink(archive);
            packFailed = true;
            Client_SetLastError("%s", error[0] ? error : "ОШИБКА УПАКОВКИ ФАЙЛА");
        }
    }
    ~Outgoing() {
        // The archive lives as long as this object, so the object must stay in scope until the
        // transfer has ended; leaving the block by break cleans up too.
        if (packed) OsUnlink(path);
    }
};

// <dir>/<name> or name alone.
void Remote(char* out, size_t size, const char* dir, const char* name) {
    // With dir "logs" and name "1-card.log" the result is "logs/1-card.log"; a null or empty dir
    // gives the bare name.
    if (dir && dir[0])
        Str_Format(out, size, "%s/%s", dir, name);
    else
        Str_Copy(out, name, size);
}

// Puts the local file under <final base>.tmp and renames it to the final name.
// 0, or the code: upload failures are told from rename failures by *renaming.
int PutAndRename(gxUI* ui, ClientProto* client, const char* local, const char* tmpName, const char* finalName,
                 bool* renaming) {
    *renaming = false;
    // A leftover of an interrupted upload is removed first. Its result is ignored, since usually
    // there is nothing to delete.
    client->Delete(nullptr, tmpName);
    int r = client->PutFile(ui, tmpName, local);
    if (r != 0) return r;
    // The previous file of that name goes only after the new one has arrived whole, which frees
    // the name for the rename.
    client->Delete(nullptr, finalName);
    *renaming = true;
    // The final name appears only now, so whoever reads the server's folder does not meet a
    // half-written file under it.
    return client->Rename(ui, tmpName, finalName);
}

// The warnings of a report upload, shown after its success.
void ShowWarnings(gxUI* ui, const char* packText, bool cardLogKept) {
    // Empty when no packing was asked for or when it succeeded; otherwise it holds the packer's
    // error, and the report went out as plain XML.
    if (packText[0]) {
        char text[CLIENT_LAST_ERROR_SIZE + 64];
        Str_Format(text, sizeof text, "ОТЧЕТ ОТПРАВЛЕН БЕЗ УПАКОВКИ\n\n%s", packText);
        Ui_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK);
    }
    if (cardLogKept) Ui_MessageBox(ui, "ВНИМАНИЕ", kCardLogKept, MB_OK);
}

} // namespace

// Nothing local is marked as uploaded until the package is renamed on the server and, where the
// operation asks for it, acknowledged. Every failure inside the loop leaves the report pending, so
// the upload can be repeated.
int Client_UploadOrderPacket(gxUI* ui) {
    Client_LastError()[0] = 0;
    // No package reports around a record left for the start-up (a close not in
    // r.xml, a receipt waiting for its check, a refund without its return), and
    // the folder cleared after the upload must not take one.
    if (Pending_Ask(ui, PENDING_STEP_UPLOAD) != 0) return -1;
    // The package is built before the link is brought up, so a failed build costs no connection.
    int r = Order_BuildPackage(ui);
    if (r != 0) return r;
    ExchangeLink link;
    r = link.Up(ui);
    if (r != 0) return r;
    ExchangeOp op;
    const char* serial = Client_TerminalSerial();
    const char* sheet = Order_WorkState()->routeSheet;
    char package[CLIENT_PATH_SIZE], ack[CLIENT_PATH_SIZE], tmpName[CLIENT_PATH_SIZE], finalName[CLIENT_PATH_SIZE];
    char member[CLIENT_PATH_SIZE], packText[CLIENT_LAST_ERROR_SIZE] = "";
    bool cardLogKept = false, cardLogDone = false;
    int result = -1;
    // A loop that runs once: each break leads to the one place that deletes the client and shows
    // the error.
    do {
        if (OpenOp(ui, op, "uploadorderpacket") != 0) break;
        const char* pack = AttrOrNull(op.entry, "pack");
        const char* cardPath = AttrOrNull(op.entry, "cardlog_path");
        bool ackMode = Client_RequestMode(op.entry, &op.timeoutMs, &op.periodMs) != 0;
        if (OrderStore_Path(package, sizeof package, "package.xml", "") != 0) {
            Client_SetLastError("НЕ ЗАДАН РАБОЧИЙ КАТАЛОГ ЗНД");
            break;
        }
        Str_Format(ack, sizeof ack, "%s-%s.st3", serial, sheet);
        // An acknowledgement left from an earlier upload has the same name and would be taken for
        // the answer to this package. If it exists (size 0 or more) and cannot be deleted, the
        // upload stops before anything is sent.
        if (ackMode && op.client->GetSize(nullptr, ack) >= 0 && (r = op.client->Delete(ui, ack)) != 0) {
            result = op.Fail(r);
            break;
        }
        Str_Format(member, sizeof member, "%s-%s.xml", serial, sheet);
        Outgoing out;
        out.Make(package, member, pack, "xml");
        // Copied at once, because any later operation may overwrite the shared last error before
        // the warning is shown.
        if (out.packFailed) Str_Copy(packText, Client_LastError(), sizeof packText);
        Str_Format(tmpName, sizeof tmpName, "%s-%s.tmp", serial, sheet);
        // For serial 123, sheet 45 and a zip pack, the file goes up as "123-45.tmp" and ends as
        // "123-45.zip".
        Str_Format(finalName, sizeof finalName, "%s-%s.%s", serial, sheet, out.ext);
        bool renaming = false;
        r = PutAndRename(ui, op.client, out.path, tmpName, finalName, &renaming);
        if (r != 0) {
            result = op.Fail(r);
            break;
        }

        // Measured before the transfer; the same value decides below whether the log is sent and
        // whether it may be deleted.
        long cardSize = FileSize(kCardLog);
        if (cardPath && cardSize > 0) {
            Str_Format(member, sizeof member, "%s-card.log", serial);
            Outgoing card;
            card.Make(kCardLog, member, pack, "log");
            char name[CLIENT_PATH_SIZE];
            Str_Format(name, sizeof name, "%s-card.tmp", serial);
            Remote(tmpName, sizeof tmpName, cardPath, name);
            Str_Format(name, sizeof name, "%s-card.%s", serial, card.ext);
            Remote(finalName, sizeof finalName, cardPath, name);
            r = PutAndRename(ui, op.client, card.path, tmpName, finalName, &renaming);
            // A card log that could not be put on the server is only a warning, and the report
            // goes on. A failed rename ends the upload as an error, though the package itself is
            // already in place.
            if (r != 0 && renaming) {
                result = op.Fail(r);
                break;
            }
            cardLogDone = r == 0;
            cardLogKept = r != 0;
        }
        if (ackMode) {
            char buffer[1152];
            // The wait comes after the card log, so an answer that never arrives keeps both the
            // pending state and the local log.
            r = Client_WaitAnswer(ui, op.client, ack, nullptr, op.periodMs, op.timeoutMs, buffer, sizeof buffer);
            if (r != 0) {
                result = r;
                break;
            }
            op.client->Delete(ui, ack);
        }
        // The card log goes once the back office has it, or when it holds nothing
        // or is not part of the exchange; otherwise it is kept for the next upload.
        if (cardLogDone || cardSize <= 0 || !cardPath) OsUnlink(kCardLog);
        result = 0;
    } while (false);
    // The client is deleted before any message box, so the connection is not held while the
    // operator reads. The pointer is cleared so that op no longer refers to it.
    delete op.client;
    op.client = nullptr;
    if (result != 0) {
        Ui_MessageBox(ui, "ОШИБКА", Client_LastError(), MB_OK | MB_ALARM);
        return result;
    }
    Upload_ClearPending();
    // Besides the mark itself, this opens the gate for a route-sheet reload: Pending_Ask refuses
    // one while processed orders are not reported as uploaded.
    Common_SetReportUploaded(true);
    ShowWarnings(ui, packText, cardLogKept);
    Ui_MessageBox(ui, "УСПЕШНО", "ОТЧЕТ УСПЕШНО ВЫГРУЖЕН", MB_OK);
    return 0;
}

// Same package, gate and final marks as the server upload, but no link is opened and no
// acknowledgement awaited: a successful copy to the disk counts as the upload.
int Client_UploadOrderPacketUdisk(gxUI* ui) {
    Client_LastError()[0] = 0;
    if (Pending_Ask(ui, PENDING_STEP_UPLOAD) != 0) return -1;
    int r = Order_BuildPackage(ui);
    if (r != 0) return r;
    // Only the attributes of the settings entry are needed here, so the connection outputs are all
    // null.
    mxml_node_t* entry = Client_FindOperation("uploadorderpacket", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!entry) {
        Ui_MessageBox(ui, "ОШИБКА", Client_LastError(), MB_OK | MB_ALARM);
        return -1;
    }
    const char* pack = AttrOrNull(entry, "pack");
    const char* folder = AttrOrNull(entry, "udisk_path");
    if (!folder) folder = "parvela";
    const char* cardPath = AttrOrNull(entry, "cardlog_path");
    // The folder name comes from the settings and is joined to the mount path, so it is checked
    // before the disk is opened.
    if (!App_IsPlainName(folder, 1)) {
        Client_SetLastError("НЕДОПУСТИМОЕ ИМЯ ПАПКИ НА UDISK\n%s", folder);
        Ui_MessageBox(ui, "ОШИБКА", Client_LastError(), MB_OK | MB_ALARM);
        return -1;
    }
    r = Udisk_Open(ui, 0);
    if (r != 0) {
        Client_SetLastError("ВНЕШНИЙ ДИСК НЕ ПОДКЛЮЧЕН (КОД:%i)", r);
        Ui_MessageBox(ui, "ОШИБКА", Client_LastError(), MB_OK | MB_ALARM);
        return r;
    }
    const char* serial = Client_TerminalSerial();
    const char* sheet = Order_WorkState()->routeSheet;
    char package[CLIENT_PATH_SIZE], member[CLIENT_PATH_SIZE], target[CLIENT_PATH_SIZE], dir[CLIENT_PATH_SIZE];
    char packText[CLIENT_LAST_ERROR_SIZE] = "";
    Str_Format(dir, sizeof dir, "%s%s", Usb_GetMountDir(), folder);
    // The result is ignored because the folder usually exists already; if it could not be made,
    // the copy below fails and reports it.
    OsMkdir(dir, 0755);
    // Only a value above 0 means success. It stays 0 when the package path cannot be built, which
    // is then reported as code 0.
    int copied = 0;
    bool cardLogKept = false;
    char ext[32] = "xml";
    long cardSize = FileSize(kCardLog);
    if (OrderStore_Path(package, sizeof package, "package.xml", "") == 0) {
        Str_Format(member, sizeof member, "%s-%s.xml", serial, sheet);
        Outgoing out;
        out.Make(package, member, pack, "xml");
        if (out.packFailed) Str_Copy(packText, Client_LastError(), sizeof packText);
        // Kept for the success message, since out is gone at the end of this block.
        Str_Copy(ext, out.ext, sizeof ext);
        Str_Format(target, sizeof target, "%s/%s-%s.%s", folder, serial, sheet, out.ext);
        copied = Udisk_CopyTo(out.path, target);
    }
    // Here cardlog_path is only a switch: the log is copied into the same folder as the package,
    // and only after the package has been copied.
    if (copied > 0 && cardPath && cardSize > 0) {
        Str_Format(member, sizeof member, "%s-card.log", serial);
        Outgoing card;
        card.Make(kCardLog, member, pack, "log");
        Str_Format(target, sizeof target, "%s/%s-card.%s", folder, serial, card.ext);
        cardLogKept = Udisk_CopyTo(card.path, target) <= 0;
    }
    int result = 0;
    if (copied <= 0) {
        Client_SetLastError("ОШИБКА СОХРАНЕНИЯ ОТЧЕТА НА UDISK (КОД:%i)\n%s\n\n%s-%s.xml", copied,
                            Udisk_CopyErrorText(copied), serial, sheet);
        result = -1;
    }
    // Closed on success and failure alike, before a message box can keep the disk mounted.
    Udisk_Close();
    if (result != 0) {
        Ui_MessageBox(ui, "ОШИБКА", Client_LastError(), MB_OK | MB_ALARM);
        return result;
    }
    // The log is also dropped when it was empty or the settings do not include it; only a failed
    // copy keeps it.
    if (!cardLogKept) OsUnlink(kCardLog);
    Upload_ClearPending();
    Common_SetReportUploaded(true);
    ShowWarnings(ui, packText, cardLogKept);
    char text[256];
    Str_Format(text, sizeof text, "ОТЧЕТ УСПЕШНО ВЫГРУЖЕН\n\n%s-%s.%s", serial, sheet, ext);
    Ui_MessageBox(ui, "УСПЕШНО", text, MB_OK);
    return 0;
}

int Client_CheckAccess(gxUI* ui, const char* login, const char* access, char* name) {
    // Emptied before anything can fail, so the caller never reads an old name after an error. A
    // null name is allowed when only the verdict matters.
    if (name) name[0] = 0;
    Client_LastError()[0] = 0;
    ExchangeLink link;
    int r = link.Up(ui);
    if (r != 0) return r;
    ExchangeOp op;
    int result = -1;
    do {
        // The login becomes part of a server file name and a request line.
        if (!login || !login[0] || strchr(login, '/') || strchr(login, '\\') || strstr(login, "..") ||
            Client_HasControlBytes(login) || (access && Client_HasControlBytes(access))) {
            Client_SetLastError("НЕДОПУСТИМЫЙ ЛОГИН ДЛЯ ОБМЕНА С СЕРВЕРОМ");
            break;
        }
        if (OpenOp(ui, op, "checkaccess") != 0) break;
        // The return value is not needed: this exchange always waits for an answer, and the call
        // is made for the timeout and polling period it stores in op.
        Client_RequestMode(op.entry, &op.timeoutMs, &op.periodMs);
        char base[CLIENT_PATH_SIZE];
        // Serial 123 and login "ivan" give "123-dostup-ivan", the base name of the exchange.
        Str_Format(base, sizeof base, "%s-dostup-%s", Client_TerminalSerial(), login);
        ClientAnswer answer = {};
        r = Client_Exchange(ui, op.client, CLIENT_REQ_ACCESS, base, login, access, op.periodMs, op.timeoutMs, &answer);
        if (r != 0) {
            result = r;
            break;
        }
        // The caller's buffer must hold CLIENT_PERSON_NAME_SIZE bytes, as its real size is not
        // known here.
        if (name) Str_Copy(name, answer.info, CLIENT_PERSON_NAME_SIZE);
        result = 0;
    } while (false);
    if (result != 0) Ui_MessageBox(ui, "ОШИБКА", Client_LastError(), MB_OK | MB_ALARM);
    return result;
}

int Client_DownloadFile(gxUI* ui, const char* operation, const char* remoteName, const char* localPath,
                        mode_t mode) {
    Client_LastError()[0] = 0;
    ExchangeLink link;
    int r = link.Up(ui);
    if (r != 0) return r;
    ExchangeOp op;
    int result = -1;
    do {
        if (OpenOp(ui, op, operation) != 0) break;
        // The old local file goes before the transfer, so a failure leaves no file at all. A
        // caller that must keep its old copy passes a temporary path, as Client_LoadGoodList does.
        OsUnlink(localPath);
        if (op.client->GetKind() == CLIENT_KIND_HTTP) op.client->GetSize(nullptr, remoteName);
        // Set before GetFile, so the file is created with this mode.
        op.client->SetDownloadMode(mode);
        r = op.client->GetFile(ui, remoteName, localPath);
        // Only negative values are failures here, unlike PutFile, where any nonzero value is.
        if (r < 0) {
            OsUnlink(localPath);
            result = op.Fail(r);
            break;
        }
        result = 0;
    } while (false);
    if (result != 0) Ui_MessageBox(ui, "ОШИБКА", Client_LastError(), MB_OK | MB_ALARM);
    return result;
}

int Client_LoadGoodList(gxUI* ui) {
    const char* name = Settings_GetValue("client", "goodlist_name");
    if (!name || !name[0]) name = "goodlist.xml";
    char tmp[CLIENT_PATH_SIZE];
    // Only the base name is used locally: "lists/goods.xml" on the server is stored as
    // "tmpgoods.xml" in the data folder.
    Str_Format(tmp, sizeof tmp, "%stmp%s", APP_DATA_DIR, OrderStore_BaseName(name));
    int r = Client_DownloadFile(ui, "loadgoodlist", name, tmp);
    // Client_DownloadFile has already shown its error, and the current goods list is still
    // untouched.
    if (r != 0) return r;
    OsUnlink(APP_DATA_DIR "goodlist.xml");
    if (OsRename(tmp, APP_DATA_DIR "goodlist.xml") != 0) {
        OsUnlink(tmp);
        Ui_MessageBox(ui, "ОШИБКА", "ОШИБКА ЗАПИСИ ФАЙЛА\ngoodlist.xml", MB_OK | MB_ALARM);
        return -1;
    }
    Ui_MessageBox(ui, "УСПЕШНО", "ПЕРЕЧЕНЬ ТОВАРА ЗАГРУЖЕН!", MB_OK);
    return 0;
}

// Works in two passes: every file is first downloaded under a temporary name, and only when all
// have arrived are they put in place. A failed download leaves the installed certificates as they
// were.
int Client_UpdateCert(gxUI* ui) {
    Client_LastError()[0] = 0;
    ExchangeLink link;
    int r = link.Up(ui);
    if (r != 0) return r;
    ExchangeOp op;
    const char* names[3] = {nullptr, nullptr, nullptr};
    int result = -1;
    do {
        if (OpenOp(ui, op, "updatecert", true) != 0) break;
        names[0] = op.ca;
        // The client certificate and the key are optional; an empty name becomes null, and both
        // loops skip it.
        names[1] = op.cc && op.cc[0] ? op.cc : nullptr;
        names[2] = op.pkey && op.pkey[0] ? op.pkey : nullptr;
        result = 0;
        for (const char* n : names) {
            if (!n) continue;
            // Certificate and key names are plain files of the data folder.
            if (!App_IsPlainName(n, 0)) {
                Client_SetLastError("НЕДОПУСТИМОЕ ИМЯ ФАЙЛА СЕРТИФИКАТА\n%s", n);
                result = -1;
                break;
            }
            char tmp[CLIENT_PATH_SIZE];
            // "ca.pem" is downloaded as "ca.pemtmp". The second loop builds the same name again,
            // so the two formats must stay identical.
            Str_Format(tmp, sizeof tmp, "%s%stmp", APP_DATA_DIR, n);
            OsUnlink(tmp);
            if (op.client->GetKind() == CLIENT_KIND_HTTP) op.client->GetSize(nullptr, n);
            // The private key is owner-only from its first byte.
            op.client->SetDownloadMode(n == names[2] ? 0600 : 0644);
            r = op.client->GetFile(ui, n, tmp);
            if (r < 0) {
                OsUnlink(tmp);
                result = op.Fail(r);
                break;
            }
        }
    } while (false);
    // The names are still used below, so op must stay in scope although its client is gone.
    delete op.client;
    op.client = nullptr;
    if (result != 0) {
        Ui_MessageBox(ui, "ОШИБКА", Client_LastError(), MB_OK | MB_ALARM);
        return result;
    }
    char text[CLIENT_LAST_ERROR_SIZE] = "СЕРТИФИКАТЫ УСПЕШНО ЗАГРУЖЕНЫ:\n";
    for (const char* n : names) {
        if (!n) continue;
        char tmp[CLIENT_PATH_SIZE], path[CLIENT_PATH_SIZE];
        Str_Format(tmp, sizeof tmp, "%s%stmp", APP_DATA_DIR, n);
        Str_Format(path, sizeof path, "%s%s", APP_DATA_DIR, n);
        OsUnlink(path);
        // Renaming keeps the mode set at download, so the key stays at 0600 under its final name.
        OsRename(tmp, path);
        Str_AppendFormat(text, sizeof text, "%s\n", n);
    }
    Ui_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK);
    return 0;
}
