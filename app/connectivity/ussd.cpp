// USSD requests over the modem's AT-command channel. The answer arrives as a
// short message in the SIM card's store; it is listed in PDU form and decoded.
#include "ussd.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "checkbox.h"
#include "dialogs.h"
#include "message_box.h"
#include "settings.h"
#include "dialogs.h"
#include "form.h"
#include "gxui.h"
#include "message_box.h"
#include "osal.h"
#include "pdu.h"
#include "static.h"
#include "terminal_root.h"
#include "text_helpers.h"
#include "ui_kit.h"
#include "widget.h"
#include "xml_helpers.h"

namespace {

const char* const kModemPath = "/dev/mux1";
// How long a command may go without its final line. The modem answers these
// commands at once; the operator's answer itself is waited for by polling.
const int kAnswerTimeoutMs = 10000;
const int kAnswerPolls = 80;
const uint32_t kReplyPauseMs = 100;
const int kWriteLine = 204; // the line number the write failure reports, as the system always did

// Process-wide buffers of the request (the UI thread's only).
char codeDigits[12];
char reply[2048];
int replyLength;
unsigned char readAhead[4096];
int readCount;

void box(gxUI* ui, const char* title, unsigned short flags, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
void box(gxUI* ui, const char* title, unsigned short flags, const char* fmt, ...) {
    if (!ui) return;
    char text[2048 + 256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    Ui_MessageBox(ui, title, text, flags);
}

void showCode(gxForm* form) {
    gxViewObject* o = form ? form->GetByName("ussd") : nullptr;
    if (!o || o->GetType() != GX_TYPE_STATIC) return;
    char text[sizeof codeDigits + 2];
    Str_Format(text, sizeof text, "*%s#", codeDigits);
    static_cast<gxStatic*>(o)->SetText(text);
}

void hide(gxViewObject* o) {
    if (o && o->GetType() >= GX_TYPE_WIDGET) static_cast<gxWidget*>(o)->SetVisible(0);
}

// The count of stored messages in a +CPMS reply: the number after "+CPMS:", or
// the first number of the reply when that line is missing; 0 without digits.
// Looking for the line first keeps an unsolicited report with digits (the
// modem's periodic reports are on) from being taken for the count.
int storedCount(const char* text) {
    const char* p = strstr(text, "+CPMS:");
    p = p ? p + 6 : text;
    while (*p && (*p < '0' || *p > '9')) p++;
    int n = 0;
    while (*p >= '0' && *p <= '9' && n < 100000) n = n * 10 + (*p++ - '0');
    return n;
}

bool endsWith(const char* text, int length, const char* tail) {
    int n = (int)strlen(tail);
    return length >= n && memcmp(text + length - n, tail, (size_t)n) == 0;
}

// The hexadecimal PDU of the first listed message: the line after the +CMGL
// header (after the first ':' when the header is missing). Null when absent.
const char* listedPdu(const char* text) {
    const char* p = strstr(text, "+CMGL:");
    if (!p) p = strchr(text, ':');
    if (!p) return nullptr;
    p = strchr(p, '\r');
    if (!p) return nullptr;
    while (*p && (unsigned char)*p < 0x20) p++;
    return *p ? p : nullptr;
}

bool validCode(const char* digits) {
    size_t n = strlen(digits);
    if (n >= sizeof codeDigits) return false;
    for (size_t i = 0; i < n; i++)
        if (!((digits[i] >= '0' && digits[i] <= '9') || digits[i] == '*' || digits[i] == '#')) return false;
    return true;
}

} // namespace

int USSD_KeyCallback(gxEvent* event, intptr_t formAddress) {
    if (!event) return 0;
    unsigned char key = event->key;
    size_t n = strlen(codeDigits);
    char add = 0;
    if (key == 0x45) add = '#';
    else if (key == 0x66) add = '*';
    else if (key >= '0' && key <= '9') add = (char)key;
    if (add) {
        if (n < sizeof codeDigits - 1) {
            codeDigits[n] = add;
            codeDigits[n + 1] = 0;
        }
    } else if (key == 8) {
        if (n) codeDigits[n - 1] = 0;
    } else {
        return 0;
    }
    showCode(reinterpret_cast<gxForm*>(formAddress));
    return 2;
}

void USSD_Request(gxUI* ui) {
    if (!ui) return;
    UiOwnedForm owned(ui, Ui_LoadDialog(ui, "common_dlg_ussd_request.xml"));
    gxForm* form = owned.get();
    if (!form) return;
    ui->Add(form);
    gxViewObject* ussd = form->GetByName("ussd");
    if (!ussd || ussd->GetType() != GX_TYPE_STATIC) return;
    int slots = Sys_SimSlotCount();
    gxViewObject* slot = form->GetByName("slot");
    if (slots <= 1) {
        hide(slot);
        hide(form->GetByName("slotn"));
    }
    codeDigits[0] = 0;
    showCode(form);
    int state = Ui_RunModal(owned, USSD_KeyCallback);
    int slotIndex = 0;
    if (slots > 1 && slot && slot->GetType() == GX_TYPE_RADIO) {
        unsigned selected = static_cast<gxRadio*>(slot)->GetSelected();
        slotIndex = selected > 0 ? (int)selected - 1 : 0;
    }
    owned.Close();
    if (state != UI_STATE_OK) return;
    USSD_Send(ui, codeDigits, slotIndex);
}

int USSD_Send(gxUI* ui, const char* digits, int slot) {
    // Only digits, '*' and '#' go into the command line.
    if (!digits || !validCode(digits)) return -1;

    box(ui, "СОЕДИНЕНИЕ", 4, "ИНИЦИАЛИЗАЦИЯ");
    if (OsWlCheck() != 0) {
        OsWlUnLock();
        OsSleep(200);
        int r = OsWlLock();
        if (r != 0) {
            box(ui, "ОШИБКА", 9, "GPRS модуль не открыт (%i)\n\n%s", r, Sys_OsErrorText(r));
            return -1;
        }
        char sockets[OS_PROP_VALUE_MAX];
        if (OsRegGetValue("ro.fac.simsocket", sockets) >= 0 && strcmp(sockets, "1") != 0) {
            r = OsWlSelSim((unsigned char)slot);
            if (r != 0) {
                box(ui, "ОШИБКА", 9, "Ошибка выбора слота SIM%u (%i)\n\n%s", (unsigned)slot, r, Sys_OsErrorText(r));
                return -1;
            }
        }
        r = OsWlInit(nullptr);
        if (r != 0) {
            box(ui, "ОШИБКА", 9, "Не удалось инициализировать SIM карту (%i)\n\n%s", r, Sys_OsErrorText(r));
            return -1;
        }
    }

    int fd;
    int r = USSD_OpenModem(ui, &fd);
    if (r != 0) return r;
    for (const char* setup : {"AT+CMGF=0\r", "AT^CURC=1\r", "AT+CSCS=\"IRA\"\r", "AT+CPMS=\"SM\"\r", "AT+CMGD=1,4\r"})
        USSD_AtCommand(ui, setup, fd);

    // Sized from its parts, so the final CR is never cut off.
    char request[sizeof "AT+CUSD=1,\"*" - 1 + sizeof codeDigits - 1 + sizeof "#\",0\r"];
    Str_Format(request, sizeof request, "AT+CUSD=1,\"*%s#\",0\r", digits);
    USSD_AtCommand(ui, request, fd);

    static const char spinner[] = "\\|/-";
    int count = 0;
    for (int round = 0; round < kAnswerPolls; round++) {
        USSD_AtCommand(ui, "AT+CPMS=\"SM\"\r", fd);
        count = storedCount(reply);
        box(ui, "ПОДОЖДИТЕ", 4, "Ожидание ответа: %c", spinner[round % 4]);
        if (count > 0) break;
    }
    if (count == 0) {
        box(ui, "ОШИБКА", 1, "ОТВЕТ НЕ ПОЛУЧЕН");
        close(fd);
        return -2;
    }

    r = USSD_AtCommand(ui, "AT+CMGL=4\r", fd);
    close(fd);
    if (r != 0) {
        box(ui, "ОШИБКА", 9, "Ошибка получения ответа беспроводного модуля");
        return -3;
    }
    const char* pdu = listedPdu(reply);
    PduCodec codec(100);
    if (!pdu || !codec.Decode(pdu)) {
        box(ui, "ОШИБКА", 1, "ОТВЕТ НЕ ПОЛУЧЕН");
        return -2;
    }
    char answer[2048];
    Xml_Utf8ToCp1251(codec.GetText(), answer, sizeof answer);
    box(ui, "ОТВЕТ", 1, "%s", answer);
    return 0;
}

int USSD_OpenModem(gxUI* ui, int* fd) {
    box(ui, "СОЕДИНЕНИЕ", 4, "УСТАНАВЛИВАЕТСЯ СОЕДИНЕНИЕ");
    int modem = OsOpen(kModemPath, O_RDWR | O_NOCTTY);
    if (modem < 0) {
        box(ui, "ОШИБКА", 9, "Беспроводной модуль не открыт\n(err = %i)", errno);
        return -40;
    }
    struct termios t;
    memset(&t, 0, sizeof t);
    t.c_cflag = CS8 | CREAD | CLOCAL;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    if (tcflush(modem, TCIOFLUSH) != 0 || tcsetattr(modem, TCSANOW, &t) != 0) {
        box(ui, "ОШИБКА", 9, "Ошибка установка параметров беспроводного модуля\n(err = %i)", errno);
        close(modem);
        return -41;
    }
    if (fd) *fd = modem;
    return 0;
}

int USSD_AtCommand(gxUI* ui, const char* command, int fd) {
    int length = (int)strlen(command);
    int written = USSD_ModemWrite(fd, command, length);
    if (written != length) {
        box(ui, "ОШИБКА", 9, "Ошибка отправки команды беспроводному модулю\n(err = %i line=%i)", errno, kWriteLine);
        return -42;
    }
    memset(reply, 0, sizeof reply);
    int n = 0, code = 0;
    uint32_t start = OsGetTickCount();
    for (;;) {
        if (n >= (int)sizeof reply - 1) {
            code = 2;
            break;
        }
        if (USSD_ModemRead(fd, reply + n, 1) > 0) {
            n++;
            continue;
        }
        if (n > 5 && endsWith(reply, n, "OK\r\n")) {
            replyLength = n;
            return 0;
        }
        if (n > 8 && endsWith(reply, n, "ERROR\r\n")) {
            code = 1;
            break;
        }
        if ((int)(OsGetTickCount() - start) >= kAnswerTimeoutMs) {
            code = 2;
            break;
        }
    }
    box(ui, "ОШИБКА", 9, "Ошибка %i выполнения команды\n%s\n%s", code, command, code == 2 ? reply : "");
    return -43;
}

int USSD_ModemWrite(int fd, const void* bytes, int length) {
    const char* p = static_cast<const char*>(bytes);
    int done = 0;
    while (done < length) {
        ssize_t w = write(fd, p + done, (size_t)(length - done));
        if (w < 0) {
            if (errno == EINTR) continue;
            return (int)w;
        }
        done += (int)w;
        OsSleep(10);
    }
    return done;
}

int USSD_ModemRead(int fd, void* buffer, int wanted) {
    if (readCount == 0) {
        // The pause that ends a reply (100 ms without a byte) is counted on the host
        // layer's clock, the line looked at every 10 ms: a test's settable clock
        // runs it out at once while a real modem still gets a millisecond a look.
        uint32_t start = OsGetTickCount();
        for (;;) {
            struct pollfd p = {fd, POLLIN, 0};
            int r = poll(&p, 1, 1);
            if (r > 0 && (p.revents & POLLIN)) break;
            if (r < 0 && errno != EINTR) return 0;
            if (r > 0 || (uint32_t)(OsGetTickCount() - start) >= kReplyPauseMs) return 0;
            OsSleep(kReplyPauseMs / 10 - 1);
        }
        int ready = 0;
        if (ioctl(fd, FIONREAD, &ready) != 0 || ready <= 0) return 0;
        if (ready > (int)sizeof readAhead) ready = (int)sizeof readAhead;
        ssize_t got = read(fd, readAhead, (size_t)ready);
        if (got <= 0) return 0;
        readCount = (int)got;
    }
    int n = wanted < readCount ? wanted : readCount;
    if (n <= 0) return 0;
    memcpy(buffer, readAhead, (size_t)n);
    memmove(readAhead, readAhead + n, (size_t)(readCount - n));
    readCount -= n;
    return n;
}
