// Application packages (.aip): the appinfo entry read from the archive (zip or
// 7-Zip, with or without a signature block at its end), compared with the
// installed application, and the two exchange-menu steps that install a newer one.
// Also the safeguards every update download shares: the refusal of plain
// transports when the settings ask for it and the optional digest of an entry.
#include "updates.h"

#include "app_info.h"
#include "client_proto.h"
#include "dialogs.h"
#include "exchange.h"
#include "message_box.h"
#include "osal.h"
#include "settings.h"
#include "terminal_root.h"
#include "text_helpers.h"

#include <archive.h>
#include <archive_entry.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Drives an update from download to reboot: InstallPackage has Upd_Download fetch the file into
// APP_DATA_DIR, Upd_ReadAppInfo pull the description out of it, Upd_CheckAppInfo judge that text,
// and only a positive verdict reaches OsInstallFile. The stages share no state but the file path
// and a caller's message buffer of UPD_MESSAGE_SIZE bytes, which the failing stage fills and
// InstallPackage shows. Upd_OwnVersion is what a MAINAPP package is compared with; other packages
// are compared with the record the system keeps of them.
const unsigned Upd_OwnVersion[3] = {3, 3, 0};

namespace {

const int kSignatureSize = 284;
// The mark opens the last 16 bytes of a signed file, so the 11 characters are looked for at length
// - 16, not at the start of the 284-byte block.
const char kSignatureMark[] = "SIGNED_VER:";

// Three decimal numbers "a.b.c" at the start of text (anything may follow, as
// sscanf would take it); the count read. Decimal on purpose: "08" is eight.
int ReadTriple(const char* text, unsigned out[3]) {
    out[0] = out[1] = out[2] = 0;
    const char* p = text;
    int n = 0;
    while (n < 3) {
        while (*p == ' ' || *p == '\t') p++;
        // strtoul by itself would also take a sign or skip a line break; the digit test rules both
        // out. "3.4" ends here or at the missing dot with a count of 2 and out = {3, 4, 0}, so
        // callers must test the count.
        if (!isdigit((unsigned char)*p)) break;
        unsigned long v = strtoul(p, (char**)&p, 10);
        out[n++] = (unsigned)v;
        if (n < 3) {
            if (*p != '.') break;
            p++;
        }
    }
    return n;
}

// The version of a description: the first word after a space that reads as
// three numbers; 0.0.0 when none does.
void DescVersion(const char* desc, unsigned v[3]) {
    v[0] = v[1] = v[2] = 0;
    for (const char* p = strchr(desc, ' '); p; p = strchr(p + 1, ' ')) {
        unsigned t[3];
        // ReadTriple skips blanks, hence the extra test that a digit follows this very space. In
        // "App 2 3.1.0" the first space yields only one number, since "2" is not followed by a
        // dot, and the second yields 3.1.0.
        if (ReadTriple(p + 1, t) == 3 && isdigit((unsigned char)p[1])) {
            memcpy(v, t, sizeof t);
            return;
        }
    }
}

// The first differing number decides, compared as a number: 3.10.0 is above 3.9.9. Returns 1, -1
// or 0 for a above, below or equal to b.
int Compare(const unsigned a[3], const unsigned b[3]) {
    for (int i = 0; i < 3; i++)
        if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
    return 0;
}

// day.month.year compared as year, month, day.
int CompareDates(const unsigned a[3], const unsigned b[3]) {
    // The order is turned round so that Compare meets the year first: 01.02.2024 becomes {2024, 2,
    // 1} and ranks above 31.01.2024, {2024, 1, 31}.
    const unsigned x[3] = {a[2], a[1], a[0]}, y[3] = {b[2], b[1], b[0]};
    return Compare(x, y);
}

} // namespace

// Splits at the first '=', so a value may contain further ones; a line without '=' is all key and
// leaves the value empty. Both parts are trimmed and cut to their buffers, always with a
// terminator unless the size is 0.
void Upd_SplitKeyValue(const char* line, char* key, size_t keySize, char* value, size_t valueSize) {
    if (keySize) key[0] = 0;
    if (valueSize) value[0] = 0;
    if (!line) return;
    const char* eq = strchr(line, '=');
    size_t keyLen = eq ? (size_t)(eq - line) : strlen(line);
    // Everything up to the space counts as blank, which also drops the '\r' of a CRLF line. The
    // unsigned cast keeps bytes from 0x80 up, such as Cyrillic letters, from comparing as negative
    // and being trimmed.
    auto take = [](const char* s, size_t n, char* out, size_t size) {
        while (n && (unsigned char)*s <= ' ') s++, n--;
        while (n && (unsigned char)s[n - 1] <= ' ') n--;
        if (!size) return;
        if (n >= size) n = size - 1;
        memcpy(out, s, n);
        out[n] = 0;
    };
    take(line, keyLen, key, keySize);
    if (eq) take(eq + 1, strlen(eq + 1), value, valueSize);
}

// Length of the archive proper, without the signature block: a signed file of 100284 bytes gives
// 100000, an unsigned one its full size. Returns -1 when the descriptor cannot be examined, and
// otherwise leaves the file position at the start.
long Upd_PackageLength(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return -1;
    long length = (long)st.st_size;
    if (length >= 16) {
        char tail[16];
        if (pread(fd, tail, sizeof tail, length - 16) == (ssize_t)sizeof tail &&
            memcmp(tail, kSignatureMark, sizeof kSignatureMark - 1) == 0 && length >= kSignatureSize)
            length -= kSignatureSize;
    }
    lseek(fd, 0, SEEK_SET);
    return length;
}

// Leaves the record untouched when the id is not found, so callers zero it first and read an empty
// field as "not installed". The table is static and rewritten by each call, so calls must not
// overlap.
void Upd_FindInstalledApp(const char* id, UpdAppRecord* record) {
    if (!id || !record) return;
    static ST_APP_INFO apps[32];
    int n = OsGetAppInfo(apps, 32);
    for (int i = 0; i < n; i++) {
        if (strcmp(apps[i].Id, id) != 0) continue;
        Str_Copy(record->id, apps[i].Id, sizeof record->id);
        Str_Copy(record->name, apps[i].Name, sizeof record->name);
        Str_Copy(record->desc, apps[i].Desc, sizeof record->desc);
        Str_Copy(record->version, apps[i].Version, sizeof record->version);
        return;
    }
}

// The result points to a static buffer that the next call overwrites; it is empty when MAINAPP is
// not in the system's list.
const char* Upd_GetMainAppName() {
    static char name[64];
    UpdAppRecord record = {};
    Upd_FindInstalledApp("MAINAPP", &record);
    Str_Copy(name, record.name, sizeof name);
    return name;
}

// Returns the number of bytes read, with the text terminated in buffer, or -1 with a message. At
// least two bytes of buffer are needed, one for text and one for the terminator; a longer entry is
// cut at size - 1.
int Upd_ReadAppInfo(const char* path, char* buffer, int size, char* message) {
    if (message) message[0] = 0;
    if (buffer && size > 0) buffer[0] = 0;
    int fd = path ? OsOpen(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0 || !buffer || size < 2) {
        if (fd >= 0) close(fd);
        Upd_SetMessage(message, "НЕ СМОГ ОТКРЫТЬ АРХИВ ОБНОВЛЕНИЯ");
        return -1;
    }
    long length = Upd_PackageLength(fd);
    // Only the archive part is offered to the reader, because a zip is located from its end and
    // the signature block would lie behind it. A length of 0 is turned away here, as mmap refuses
    // an empty mapping.
    void* data = length > 0 ? mmap(nullptr, (size_t)length, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    // The mapping outlives the descriptor, so it can be closed before the result is even tested.
    close(fd);
    if (data == MAP_FAILED) {
        Upd_SetMessage(message, "НЕ СМОГ ПРОЧИТАТЬ АРХИВ ОБНОВЛЕНИЯ");
        return -1;
    }
    int read = 0;
    int code = ARCHIVE_FATAL;
    struct archive* a = archive_read_new();
    if (a) {
        archive_read_support_format_zip(a);
        archive_read_support_format_7zip(a);
        archive_read_support_filter_all(a);
        code = archive_read_open_memory(a, data, (size_t)length);
        if (code == ARCHIVE_OK) {
            struct archive_entry* entry;
            while ((code = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
                const char* name = archive_entry_pathname(entry);
                if (!name || strcmp(name, "appinfo") != 0) {
                    archive_read_data_skip(a);
                    continue;
                }
                // One call may deliver only part of the entry, so reading goes on until the entry
                // ends or one byte is left for the terminator.
                while (read < size - 1) {
                    la_ssize_t n = archive_read_data(a, buffer + read, (size_t)(size - 1 - read));
                    if (n <= 0) {
                        if (n < 0) code = (int)n;
                        break;
                    }
                    read += (int)n;
                }
                break;
            }
        }
        archive_read_free(a);
    }
    munmap(data, (size_t)length);
    buffer[read] = 0;
    // Also reached when the archive opened well but held no "appinfo", or an empty one: the code
    // shown is then ARCHIVE_EOF (1) or ARCHIVE_OK (0), while a reader that could not be created
    // shows ARCHIVE_FATAL (-30).
    if (read <= 0) {
        Upd_SetMessage(message, "ПОВРЕЖДЕННЫЙ АРХИВ ОБНОВЛЕНИЯ (код %i)", code);
        return -1;
    }
    return read;
}

// Returns 1 to install, 0 when the installed application is as new or newer, -1 for a wrong name
// or unreadable date, -2 when no line led to a verdict. Lines are judged in file order: "id"
// selects what "desc" and "version" are compared with, and "desc" decides whether the date
// matters, so that order must hold.
int Upd_CheckAppInfo(const char* expectedName, const char* text, int length, char* message) {
    if (message) message[0] = 0;
    if (!expectedName) expectedName = "";
    int result = -2;
    bool mainApp = false, equal = false;
    UpdAppRecord installed = {};
    if (!text || length < 0) length = 0;
    char* copy = (char*)malloc((size_t)length + 1);
    if (!copy) return -2;
    // strtok_r writes into the text it splits, so it works on a terminated copy and the caller's
    // buffer stays as it was.
    memcpy(copy, text ? text : "", (size_t)length);
    copy[length] = 0;
    char* save = nullptr;
    for (char* line = strtok_r(copy, "\n", &save); line; line = strtok_r(nullptr, "\n", &save)) {
        char key[64], value[256];
        Upd_SplitKeyValue(line, key, sizeof key, value, sizeof value);
        if (!strcmp(key, "id")) {
            if (!strcmp(value, "MAINAPP")) mainApp = true;
            else Upd_FindInstalledApp(value, &installed);
        } else if (!strcmp(key, "name")) {
            if (strcmp(value, expectedName) != 0) {
                Upd_SetMessage(message, "ИМЯ ОБНОВЛЕНИЯ НЕ СООТВЕТСТВУЕТ ПРИЛОЖЕНИЮ\n'%s'\n'%s'", value, expectedName);
                result = -1;
                break;
            }
        } else if (!strcmp(key, "desc")) {
            unsigned package[3], current[3];
            DescVersion(value, package);
            if (mainApp) {
                memcpy(current, Upd_OwnVersion, sizeof current);
            } else if (!installed.desc[0]) {
                // No description on record means the application is not installed, so there is
                // nothing to compare and the package may go in. The loop continues because a later
                // "name" or "version" line can still reject it.
                result = 1;
                continue;
            } else {
                DescVersion(installed.desc, current);
            }
            // With 3.3.0 installed, a package of 3.2.9 gives c = 1 and is refused, 3.4.0 gives -1
            // and is accepted, and 3.3.0 gives 0 and leaves the decision to the build date. A
            // description without a version counts as 0.0.0 and so loses to any real one.
            int c = Compare(current, package);
            if (c > 0) {
                Upd_SetMessage(message, "ОБНОВЛЕНИЕ НЕ ТРЕБУЕТСЯ:\nТЕКУЩАЯ %u.%u.%u\nОБНОВЛ. %u.%u.%u", current[0],
                           current[1], current[2], package[0], package[1], package[2]);
                result = 0;
                break;
            }
            result = 1;
            if (c == 0) equal = true;
        } else if (!strcmp(key, "version")) {
            unsigned date[3];
            int n = ReadTriple(value, date);
            // The date must be readable even when the versions differ and it will not be compared.
            if (n != 3) {
                Upd_SetMessage(message, "НЕ УДАЛОСЬ ОПРЕДЛИТЬ ДАТУ СБОРКИ ЗАГРУЖЕНОГО ОБНОВЛЕНИЯ:\n\ncount=%u: %s",
                           (unsigned)n, value);
                result = -1;
                break;
            }
            unsigned current[3] = {0, 0, 0};
            bool compare = false;
            if (mainApp) {
                if (equal) {
                    uint16_t d, m, y;
                    App_GetVersionDate(&d, &m, &y);
                    current[0] = d, current[1] = m, current[2] = y;
                    compare = true;
                }
            } else if (!installed.version[0]) {
                result = 1;
            } else if (equal) {
                // An installed date that does not read as three numbers switches the comparison
                // off, and the verdict from "desc" stands.
                compare = ReadTriple(installed.version, current) == 3;
            }
            // An equal date is refused too, so the same build is not installed again; only a later
            // date passes among equal versions.
            if (compare && CompareDates(current, date) >= 0) {
                Upd_SetMessage(message, "ОБНОВЛЕНИЕ НЕ ТРЕБУЕТСЯ:\nДАТА ТЕК: %02u.%02u.%u\nДАТА ОБН: %02u.%02u.%u",
                           current[0], current[1], current[2], date[0], date[1], date[2]);
                result = 0;
                break;
            }
        }
    }
    free(copy);
    // The breaks above have set 0 or -1 and written their own message, so -2 here means that
    // neither "desc" nor "version" settled anything.
    if (result == -2) Upd_SetMessage(message, "ПОВРЕЖДЕН ФАЙЛ ОПИСАНИЯ ПРИЛОЖЕНИЯ\n%s", expectedName);
    return result;
}

// ------------------------------------------------------------------ safeguards

int Upd_PlainTransportRefused(const char* url) {
    const char* v = Settings_GetValue("client", "update_secure_only");
    if (!v || strtol(v, nullptr, 10) == 0 || !url) return 0;
    return strncasecmp(url, "http:", 5) == 0 || strncasecmp(url, "ftp:", 4) == 0 ? 1 : 0;
}

// Returns 0 when the entry carries no sha256 attribute or the file matches it. A file that cannot
// be opened, read or hashed counts as a mismatch and gives -1.
int Upd_CheckDigest(mxml_node_t* element, const char* path, char* message, size_t size) {
    const char* want = element ? mxmlElementGetAttr(element, "sha256") : nullptr;
    if (!want || !want[0]) return 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digestLen = 0;
    bool ok = false;
    int fd = OsOpen(path, O_RDONLY | O_CLOEXEC);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (fd >= 0 && ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1) {
        char buf[16384];
        ssize_t n;
        ok = true;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            if (EVP_DigestUpdate(ctx, buf, (size_t)n) != 1) ok = false;
        if (n < 0) ok = false;
        if (ok) ok = EVP_DigestFinal_ex(ctx, digest, &digestLen) == 1;
    }
    if (ctx) EVP_MD_CTX_free(ctx);
    if (fd >= 0) close(fd);
    char hex[2 * EVP_MAX_MD_SIZE + 1] = "";
    // Each turn writes two digits and a terminator that the next turn overwrites; 32 digest bytes
    // end as 64 characters. Letter case in the setting does not matter, as the comparison below
    // ignores it.
    for (unsigned i = 0; i < digestLen; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    if (ok && strlen(want) == 2 * digestLen && strcasecmp(want, hex) == 0) return 0;
    const char* base = strrchr(path, '/');
    if (message && size) snprintf(message, size, "КОНТРОЛЬНАЯ СУММА ФАЙЛА НЕ СОВПАДАЕТ\n%s", base ? base + 1 : path);
    return -1;
}

int Upd_Download(gxUI* ui, const char* operation, const char* remoteName, const char* localPath, int checkDigest,
                 mode_t mode) {
    mxml_node_t* entry = Client_FindOperationQuiet(operation);
    const char* url = entry ? mxmlElementGetAttr(entry, "url") : nullptr;
    char message[UPD_MESSAGE_SIZE];
    // Tested before the transfer, so a refused address is never contacted.
    if (Upd_PlainTransportRefused(url)) {
        Str_Format(message, sizeof message, "ОБНОВЛЕНИЕ ПО НЕЗАЩИЩЕННОМУ СОЕДИНЕНИЮ ЗАПРЕЩЕНО\n%s", operation);
        Ui_MessageBox(ui, "ОШИБКА", message, MB_OK | MB_ALARM);
        return -1;
    }
    int r = Client_DownloadFile(ui, operation, remoteName, localPath, mode);
    // The client's own code is passed on, and no message is added here.
    if (r != 0) return r;
    if (checkDigest && Upd_CheckDigest(entry, localPath, message, sizeof message) != 0) {
        // A file with the wrong digest must not stay where a later step could pick it up.
        OsUnlink(localPath);
        Ui_MessageBox(ui, "ОШИБКА", message, MB_OK | MB_ALARM);
        return -1;
    }
    return 0;
}

// ------------------------------------------------------------------ menu steps

namespace {

void InstallPackage(gxUI* ui, const char* operation, const char* fileName, const char* expectedName) {
    char path[256];
    Str_Format(path, sizeof path, "%s%s", APP_DATA_DIR, fileName);
    // Nothing is installed or removed here after a failed download; Upd_Download has already
    // deleted a file whose digest was wrong.
    if (Upd_Download(ui, operation, fileName, path, 1) != 0) return;
    char info[UPD_APPINFO_SIZE];
    char message[UPD_MESSAGE_SIZE];
    int length = Upd_ReadAppInfo(path, info, sizeof info, message);
    if (length < 0) {
        Ui_MessageBox(ui, "ОШИБКА", message, MB_OK | MB_ALARM);
    } else {
        int r = Upd_CheckAppInfo(expectedName, info, length, message);
        if (r < 0) {
            Ui_MessageBox(ui, "ОШИБКА", message, MB_OK | MB_ALARM);
        } else if (r == 0) {
            Ui_MessageBox(ui, "ВНИМАНИЕ", message, MB_OK);
        } else {
            int os = OsInstallFile("", path, 1);
            if (os == 0) {
                // Removed before the message and the reboot, since the cleanup at the end may not
                // be reached once the restart begins.
                OsUnlink(path);
                Ui_MessageBox(ui, "ВНИМАНИЕ", "ПРИЛОЖЕНИЕ УСПЕШНО ОБНОВЛЕНО\n\nККМ БУДЕТ ПЕРЕЗАГРУЖЕН!", MB_OK);
                Common_Reboot(nullptr);
            } else {
                char text[UPD_MESSAGE_SIZE];
                Str_Format(text, sizeof text, "СБОЙ (%i) ПРИ УСТАНОВКЕ ОБНОВЛЕНИЯ\n%s\n%s", os, fileName,
                           Sys_OsErrorText(os));
                Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
            }
        }
    }
    // Refused, unneeded and failed packages all end here, so the next attempt starts with a fresh
    // download.
    OsUnlink(path);
}

} // namespace

void Upd_App(gxUI* ui) {
    char fileName[128];
    char appName[64];
    // Copied out of the static buffer of Upd_GetMainAppName, because the name is needed twice: to
    // build the file name and as the name the package must declare.
    Str_Copy(appName, Upd_GetMainAppName(), sizeof appName);
    Str_Format(fileName, sizeof fileName, "%s.aip", appName);
    // The installed name becomes a file name: only a plain one is used.
    if (!appName[0] || !App_IsPlainName(fileName, 0)) {
        Ui_MessageBox(ui, "ОШИБКА", "НЕ НАЙДЕНО УСТАНОВЛЕННОЕ ПРИЛОЖЕНИЕ MAINAPP", MB_OK | MB_ALARM);
        return;
    }
    InstallPackage(ui, "updateapp", fileName, appName);
}

// Both names are fixed, so no installed copy is needed: when the package's id is not on record,
// Upd_CheckAppInfo lets it in as a first installation.
void Upd_KktApp(gxUI* ui) { InstallPackage(ui, "updatekkt", "raduved_o92.aip", "RADUved_O92"); }

// Assumes a buffer of UPD_MESSAGE_SIZE bytes, whatever the caller passes; longer text is cut and
// still terminated. A null message is allowed and means the caller wants no text.
void Upd_SetMessage(char* message, const char* format, ...) {
    if (!message) return;
    va_list args;
    va_start(args, format);
    vsnprintf(message, UPD_MESSAGE_SIZE, format, args);
    va_end(args);
}
