// Firmware of the radio module, the operating system, update packets and the
// fiscal controller's firmware, from the back office's firmware list and files.
#include "updates.h"

#include "battery.h"
#include "dialogs.h"
#include "exchange.h"
#include "firmware.h"
#include "fn_state.h"
#include "kfn.h"
#include "message_box.h"
#include "orders.h"
#include "osal.h"
#include "settings.h"
#include "shared_services.h"
#include "terminal_root.h"
#include "text_helpers.h"
#include "update_script.h"
#include "xml_helpers.h"
#include "zip.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Downloads land under these fixed names whatever the file is called on the server, so a name from
// the firmware list never becomes a local path. They are temporary, apart from radio37, which is
// kept between runs.
const char kFirmwareList[] = APP_DATA_DIR "firmware.tmp";
// Holds the name of the radio file installed last. Upd_RadioFirmware compares it with the list to
// notice another file offered under the same version number.
const char kRadioFile[] = APP_DATA_DIR "radio37";
const char kRadioImage[] = APP_DATA_DIR "update.fwp";
const char kOsPackage[] = APP_DATA_DIR "prolin-urmo.zip";
const char kPacket[] = APP_DATA_DIR "updatepacket.zip";
const char kControllerImage[] = APP_DATA_DIR "update.bin";

// The progress flags only draw and return at once; the final flags wait for OK.
enum { FLAG_PROGRESS = MB_DRAW_ONLY | MB_FONT0 | MB_JUSTIFY1, FLAG_FINAL = MB_OK | MB_FONT0 | MB_JUSTIFY1 };

// A progress text that grows line by line and is redrawn after each addition.
struct Progress {
    // The text belongs to the caller and must be terminated before the first Add. When it is full,
    // additions are cut or dropped, but the box is still redrawn.
    gxUI* ui;
    const char* title;
    char* text;
    size_t size;
    void Add(const char* part) {
        size_t len = strlen(text);
        if (len + 1 < size) Str_Copy(text + len, part, size - len);
        Ui_MessageBox(ui, title, text, FLAG_PROGRESS);
    }
};

// Three decimal numbers "a.b.c": 1 when all three were read. Decimal on purpose,
// so that "1.2.08" is 1.2.8 and not an octal misreading.
bool ReadVersion(const char* text, unsigned v[3]) {
    // Blanks before a number are skipped and anything after the third number is ignored, so
    // "1.2.8-a" reads as 1.2.8. On failure v may already be partly filled, so it must not be used
    // then.
    const char* p = text;
    for (int i = 0; i < 3; i++) {
        while (*p == ' ' || *p == '\t') p++;
        // Checked before strtoul, which would otherwise accept a sign or turn an empty part into
        // 0.
        if (!isdigit((unsigned char)*p)) return false;
        v[i] = (unsigned)strtoul(p, (char**)&p, 10);
        if (i < 2) {
            if (*p != '.') return false;
            p++;
        }
    }
    return true;
}

// The list downloaded and parsed (firmware.tmp deleted); null after adding the
// failure's line.
mxml_node_t* LoadFirmwareList(gxUI* ui, Progress& progress) {
    // The caller owns the returned tree and must mxmlDelete it; attribute texts taken from it are
    // valid only until then.
    const char* remote = Settings_GetValue("client", "fwlist_name");
    if (!remote || !remote[0]) remote = "firmware.xml";
    if (Upd_Download(ui, "updatefw", remote, kFirmwareList, 0) != 0) {
        progress.Add("\nНет списка прошивок");
        return nullptr;
    }
    mxml_node_t* list = nullptr;
    int fd = OsOpen(kFirmwareList, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        progress.Add("\nОШИБКА открытия файла списка прошивок");
    } else {
        list = Xml_LoadFd(fd);
        close(fd);
        if (!list) progress.Add("\nОШИБКА структура файла перечня прошивок не соответствует xml");
    }
    // Removed whether or not parsing worked: the tree is already in memory, and a bad list is of
    // no further use.
    OsUnlink(kFirmwareList);
    return list;
}

bool BatteryTooLow(unsigned percentLimit) {
    // Bit 0x2000 is looked at first and overrides everything else. Without it, bit 0x1000 alone
    // means too low; otherwise the low byte decides. With a limit of 20, 0x0013 (19) is too low,
    // 0x0014 is enough, and 0x2013 passes through the first test.
    unsigned short level = Battery_GetLevel();
    if (level & 0x2000) return false;
    return (level & 0x1000) || (level & 0xFF) < percentLimit;
}

} // namespace

// Takes the first fitting "fwp" element of the list, downloads its file, checks the digest,
// installs it and reboots. Each obstacle adds a line to the progress text, and the closing box
// shows the whole story.
void Upd_RadioFirmware(gxUI* ui) {
    char text[4000] = "";
    Progress progress = {ui, "ОБНОВЛЕНИЕ FWP", text, sizeof text};
    char version[OS_PROP_VALUE_MAX + 40] = "";
    // Without the installed version nothing can be compared, so the list is not even downloaded
    // and only the closing box follows.
    bool haveVersion = OsRegGetValue("persist.sys.wnet.version", version) >= 0;
    if (!haveVersion) {
        version[0] = 0;
        progress.Add("\nОШИБКА получения текущей версии!");
    }
    progress.Add("\nТекущая версия:");
    progress.Add(version);
    char current[129] = "";
    int fd = OsOpen(kRadioFile, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // At most 128 bytes are read into 129, leaving room for the terminator. An error or an
        // empty file gives an empty name.
        ssize_t n = read(fd, current, 128);
        close(fd);
        current[n > 0 ? n : 0] = 0;
        progress.Add("\nТекущий файл:");
        progress.Add(current);
    }
    mxml_node_t* list = haveVersion ? LoadFirmwareList(ui, progress) : nullptr;
    if (list) {
        progress.Add("\nПолучен файл списка прошивок");
        mxml_node_t* taken = nullptr;
        unsigned installed[3];
        for (mxml_node_t* e = mxmlFindElement(list, list, "fwp", "type", nullptr, MXML_DESCEND); e && !taken;
             e = mxmlGetNextSibling(e)) {
            // Siblings can also be the white space between elements or elements of another kind,
            // and asking those for attributes would make no sense.
            if (mxmlGetType(e) != MXML_ELEMENT || strcmp(mxmlGetElement(e), "fwp") != 0 ||
                !mxmlElementGetAttr(e, "type"))
                continue;
            const char* type = mxmlElementGetAttr(e, "type");
            const char* ver = mxmlElementGetAttr(e, "ver");
            const char* file = mxmlElementGetAttr(e, "file");
            if (!ver || !file) {
                progress.Add("\nВНИМАНИЕ некорректное заполнение секции fwp");
                continue;
            }
            size_t typeLen = strlen(type);
            // The type must be the beginning of the installed version text; the numbers follow
            // right after it. For type "AB-" and version "AB-1.2.7", reading starts at "1.2.7".
            if (strncmp(version, type, typeLen) != 0) continue;
            unsigned offered[3];
            if (!ReadVersion(version + typeLen, installed) || !ReadVersion(ver, offered)) continue;
            // The first number that differs decides: 1.3.0 against 1.2.9 gives 1 at the second
            // place, and the third is not looked at.
            int c = 0;
            for (int i = 0; i < 3 && c == 0; i++)
                if (offered[i] != installed[i]) c = offered[i] > installed[i] ? 1 : -1;
            // An equal version is still taken when its file name differs from the one in radio37,
            // which lets a corrected file go out under an unchanged number. With no radio37 the
            // name is empty, so an equal version is taken too.
            if (c > 0 || (c == 0 && strncmp(file, current, 128) != 0)) taken = e;
        }
        const char* file = taken ? mxmlElementGetAttr(taken, "file") : nullptr;
        if (!taken) {
            progress.Add("\nобновление прошивки не найдено");
        } else {
            progress.Add("\nДоступно обновление:");
            progress.Add(mxmlElementGetAttr(taken, "ver"));
            char digestText[UPD_MESSAGE_SIZE];
            if (BatteryTooLow(20)) {
                // The comma discards the result of the removal; only the download is tested. An
                // image left from an earlier run is gone before the transfer starts.
                progress.Add("\nОШИБКА низкий заряд батареи");
            } else if (OsUnlink(kRadioImage), Upd_Download(ui, "updatefw", file, kRadioImage, 0) != 0) {
                progress.Add("\nОШИБКА получения файла прошивки");
            } else if (Upd_CheckDigest(taken, kRadioImage, digestText, sizeof digestText) != 0) {
                OsUnlink(kRadioImage);
                progress.Add("\nОШИБКА контрольная сумма файла прошивки не совпадает");
            } else {
                progress.Add("\nУстановка прошивки");
                int os = OsInstallFile("", kRadioImage, 9);
                OsUnlink(kRadioImage);
                if (os != 0) {
                    char failure[1024];
                    Str_Format(failure, sizeof failure, "\nСБОЙ (%i) при установке обновления\n%s\n%s", os, file,
                               Sys_OsErrorText(os));
                    progress.Add(failure);
                    Ui_MessageBox(ui, "ОШИБКА", failure, MB_OK | MB_ALARM);
                } else {
                    // Without this record the next run would see an equal version with an unknown
                    // file and install it again. A failed write is only logged, because the
                    // firmware itself is already in place.
                    if (Xml_WriteFileAtomic(kRadioFile, file, strlen(file), 0644) != 0)
                        Sys_LogLine("radio37 cannot be written (%d)", errno);
                    Ui_MessageBox(ui, "ВНИМАНИЕ", "Прошивка успешно обновлена\n\nККМ БУДЕТ ПЕРЕЗАГРУЖЕН!", MB_OK);
                    Common_Reboot(nullptr);
                }
            }
        }
        // The names ver and file point into the list, so it is freed only after their last use.
        mxmlDelete(list);
    }
    Ui_MessageBox(ui, "Обновление прошивки", text, FLAG_FINAL);
}

// Consent is asked first, then the battery is checked, and only then does the large download
// begin. An unreadable version merely shortens the question.
void Upd_Os(gxUI* ui) {
    char version[64] = "";
    char question[256];
    if (OsFirmwareGetVersion(version, sizeof version) > 0)
        Str_Format(question, sizeof question, "ОБНОВИТЬ ОПЕРАЦИОННУЮ СИСТЕМУ?\n\nТЕКУЩАЯ ВЕРСИЯ:\n%s", version);
    else
        Str_Copy(question, "ОБНОВИТЬ ОПЕРАЦИОННУЮ СИСТЕМУ?", sizeof question);
    if (Ui_MessageBox(ui, "ОШИБКА", question, MB_OK | MB_CANCEL) != MB_RESULT_OK) return;
    if (Common_ConfirmLowBattery(ui) != 0) return;
    const char* remote = Settings_GetValue("client", "os_name");
    if (!remote || !remote[0]) remote = "prolin-urmo.zip";
    if (Upd_Download(ui, "updateos", remote, kOsPackage, 1) != 0) return;
    int r = OsFirmwareUpgrade(kOsPackage);
    if (r != 0) {
        char text[512];
        Str_Format(text, sizeof text, "ОШИБКА ОБНОВЛЕНИЯ ОПЕРАЦИОННОЙ СИСТЕМЫ (%i):\n\n%s", r, Sys_OsErrorText(r));
        Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
    } else {
        Ui_MessageBox(ui, "ВНИМАНИЕ",
                      "ОПЕРАЦИОННАЯ СИСТЕМА УСПЕШНО УСТАНОВЛЕНА\n\nБУДЕТ ВЫПОЛНЕНА ПЕРЕЗАГРУЗКА АППАРАТА", MB_OK);
    }
    // The package is deleted before the reboot, since nothing after that call can be relied on to
    // run.
    OsUnlink(kOsPackage);
    if (r == 0) Common_Reboot(nullptr);
}

// Unpacks the packet into /data/public/ and then runs system.list. The script is started only
// after a complete unpacking, so it does not work on half a packet.
void Upd_Packet(gxUI* ui) {
    if (Upd_Download(ui, "updatepacket", "updatepacket.zip", kPacket, 1) != 0) return;
    // The unpacker skips entries that would land outside the folder (absolute
    // paths, "..", links).
    char error[256] = "";
    if (Zip_Unpack(kPacket, "zip", "/data/public/", error, sizeof error) != 0)
        Ui_MessageBox(ui, "ОШИБКА", error, MB_OK);
    else
        Upd_RunScript(ui, "system.list");
    OsUnlink(kPacket);
}

// Gives 1 only when the controller was flashed; "not required" and every failure give -1, with the
// reason in the log. A caller's log must be terminated, because new lines are added behind its
// text.
int Upd_ControllerFirmware(gxUI* ui, char* log, size_t logSize) {
    char* own = nullptr;
    // Without a usable buffer a zeroed one is allocated, and its text is shown in a closing box;
    // with the caller's own log, showing the end result is left to the caller.
    if (!log || logSize < 2) {
        own = (char*)calloc(1, 4096);
        if (!own) return -1;
        log = own;
        logSize = 4096;
    }
    Progress progress = {ui, "ОБНОВЛЕНИЕ КФН", log, logSize};
    int result = -1;
    progress.Add("\nОбновление прошивки КФН");
    mxml_node_t* list = LoadFirmwareList(ui, progress);
    if (list) {
        char type[17] = "", fwVersion[13] = "", name[19] = "";
        FnControllerInfo info = Fn_ReadControllerInfo(nullptr, KFN_TIMEOUT_STATUS);
        int r = info.result;
        if (info.Ok()) {
            Str_Copy(type, info.type.c_str(), sizeof type);
            Str_Copy(name, info.model.c_str(), sizeof name);
            Str_Copy(fwVersion, info.firmware.c_str(), sizeof fwVersion);
        }
        // The list is searched only when the controller has answered, as the choice depends on its
        // type, model and version.
        mxml_node_t* item = r == 0 ? KfnFw_SelectFirmware(nullptr, list, type, name, fwVersion) : nullptr;
        const char* ver = item ? mxmlElementGetAttr(item, "ver") : nullptr;
        const char* sizeText = item ? mxmlElementGetAttr(item, "size") : nullptr;
        const char* file = item ? mxmlElementGetAttr(item, "file") : nullptr;
        unsigned size = sizeText ? Xml_ParseNumber(sizeText) : 0;
        // The chain goes from cheap to costly checks and stops at the first that fails. The flash
        // is reached only in its last branch.
        if (r != 0) {
            progress.Add("\nОШИБКА запроса информации о КФН");
        } else if (!item) {
            // nothing offered for this controller
        } else if (!ver || strlen(ver) < 5) {
            progress.Add("\nОШИБКА в описании прошивки неверный атрибут");
        } else if (strlen(fwVersion) < 5 || strncmp(ver, fwVersion, 5) != 0) {
            // The first five characters must be the same, and only the number behind them may
            // grow: 1.02.17 and 1.02.20 share "1.02.", and 17 is below 20, so an update is
            // offered. 1.03.01 would be turned down here.
            progress.Add("\nОШИБКА неверное поколение прошивки");
        } else if (strtoul(fwVersion + 5, nullptr, 10) >= strtoul(ver + 5, nullptr, 10)) {
            progress.Add("\nОбновление не требуется");
        } else {
            progress.Add("\nДоступно обновление");
            struct stat st;
            char digestText[UPD_MESSAGE_SIZE];
            if (BatteryTooLow(15)) {
                progress.Add("\nОШИБКА низкий заряд батареи");
            } else if (size < 1 || size > 4194304 || !file || !file[0]) {
                // The size must be from 1 byte to 4 MiB (4194304). A missing attribute counts as 0
                // and ends here as well.
                progress.Add("\nОШИБКА в описании прошивки неверный атрибут");
            } else if (Upd_Download(ui, "updatefw", file, kControllerImage, 0) != 0) {
                progress.Add("\nОШИБКА получения файла прошивки");
            } else if (OsStat(kControllerImage, &st) != 0 || (unsigned long)st.st_size != size) {
                // The size on disk must equal the one in the list exactly, since that number is
                // later handed to the flash routine as the image length.
                progress.Add("\nОШИБКА неверный размер файла прошивки");
            } else if (Upd_CheckDigest(item, kControllerImage, digestText, sizeof digestText) != 0) {
                progress.Add("\nОШИБКА контрольная сумма файла прошивки не совпадает");
            } else {
                OsChmod(kControllerImage, 0600);
                // The flash routine gets the unused tail of the same log, so its messages follow
                // the lines already there.
                size_t used = strlen(log);
                if (KfnFw_Flash(ui, kControllerImage, size, 1, log + used, (unsigned)(logSize - used)) == 1) {
                    OsUnlink(kControllerImage);
                    progress.Add("\nПрошивка обновлена");
                    result = 1;
                } else {
                    progress.Add("\nНе удалось обновить прошивку");
                }
            }
        }
        // The item and its attributes live in this tree, so it is released only after the
        // flashing.
        mxmlDelete(list);
    }
    if (own) {
        Ui_MessageBox(ui, "ОБНОВЛЕНИЕ КФН", own, FLAG_FINAL);
        free(own);
    }
    return result;
}
