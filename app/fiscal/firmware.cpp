// The controller's firmware update: the list from the update server, the choice
// of the image that fits the controller, its download into update.bin, and the
// transfer into the controller (its service monitor, then YMODEM-1K with CRC-16
// over the library's raw bypass channel).
#include "firmware.h"

#include "client_proto.h"
#include "connections.h"
#include "controller_settings.h"
#include "dialogs.h"
#include "fn_state.h"
#include "form_options.h"
#include "kfn.h"
#include "message_box.h"
#include "net_guard.h"
#include "qmcommand.h"
#include "qminterface.h"
#include "service_mode.h"
#include "settings.h"
#include "text_helpers.h"
#include "users.h"
#include "xml_helpers.h"

#include "form.h"
#include "gxui.h"
#include "input.h"
#include "menu.h"
#include "multiline.h"
#include "checkbox.h"
#include "osal.h"
#include "terminal_root.h"
#include "ui_kit.h"

#include <fcntl.h>
#include <neon/ne_request.h>
#include <neon/ne_session.h>
#include <neon/ne_ssl.h>
#include <neon/ne_uri.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// KfnFw_Download writes this path and KfnFw_Upload reads the one from KfnFw_UpdateFilePath, so the
// two strings must stay equal.
const char kUpdateFile[] = "/data/app/MAINAPP/data/update.bin";
const char kDefaultListUrl[] = "http://fw.parvela.ru/fwupdate/firmware.xml";
// 4 MiB, or 4096 blocks of 1024 bytes. KfnFw_Download refuses a larger size attribute, which also
// lets the size be returned as an int.
const unsigned kMaxImage = 4194304;

// YMODEM control bytes: SOH opens a block of 128 data bytes, STX one of 1024, EOT ends the file,
// ACK accepts and NAK refuses.
const unsigned char SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15;

void Error(gxUI* ui, const char* text) { Kfn_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM); }
void Wait(gxUI* ui, const char* text) { Kfn_MessageBox(ui, "ПОДОЖДИТЕ", text, MB_DRAW_ONLY); }
// A null or zero-sized report switches the reporting off, so callers need no check of their own.
void Report(char* report, unsigned size, const char* line) {
    if (report && size) Str_Append(report, line, size);
}

// Without a callback OpenSSL would ask for the passphrase of an encrypted PEM entry on the console
// and block there.
int NoPassphrase(char*, int, int, void*) { return 0; }

// The terminal's trusted certificates (a PEM bundle) for a session.
void TrustBundle(ne_session* s) {
    FILE* f = OsFopen(CLIENT_DEFAULT_CA_BUNDLE, "rb");
    if (!f) return;
    // Ends on the first null, which is also how the end of the file shows up; that leaves an entry
    // in OpenSSL's error queue, hence the ERR_clear_error below.
    while (X509* x = PEM_read_X509(f, nullptr, NoPassphrase, nullptr)) {
        unsigned char* der = nullptr;
        int len = i2d_X509(x, &der);
        if (len > 0) {
            // Base64 gives 4 characters per started group of 3 bytes, plus the NUL that
            // EVP_EncodeBlock writes: 1000 bytes need 4 * 334 + 1 = 1337.
            std::string b64((size_t)(4 * ((len + 2) / 3) + 1), '\0');
            EVP_EncodeBlock((unsigned char*)&b64[0], der, len);
            if (ne_ssl_certificate* c = ne_ssl_cert_import(b64.c_str())) {
                ne_ssl_trust_cert(s, c);
                ne_ssl_cert_free(c);
            }
        }
        OPENSSL_free(der);
        X509_free(x);
    }
    fclose(f);
    ERR_clear_error();
}

enum class Fetch { List, Image };

int ForegroundCancel(void*) { return NetGuard_CancelFlag(); }

// GET of a URL with the boxes of the list or the image; the body goes to sink
// (false from it ends the read). 0, or -1 after a box.
int HttpGet(gxUI* ui, const char* url, Fetch kind, const char* fileName,
            const std::function<bool(const char*, size_t)>& sink, const std::function<void()>& onReadError) {
    char text[1024];
    ne_uri uri;
    memset(&uri, 0, sizeof uri);
    if (ne_uri_parse(url, &uri) != 0 || !uri.host || !uri.scheme) {
        ne_uri_free(&uri);
        Error(ui, "URL НЕ УДАЛОСЬ РАЗОБРАТЬ\n\nURL НЕ КОРРЕКТЕН");
        return -1;
    }
    // A URL without a port gets the default of its scheme, such as 80 for http and 443 for https.
    unsigned port = uri.port ? uri.port : ne_uri_defaultport(uri.scheme);
    ne_session* s = ne_session_create(uri.scheme, uri.host, port);
    ne_set_connect_timeout(s, 30);
    ne_set_read_timeout(s, 30);
    // https: only the terminal's trusted authorities; a failed check fails the request.
    if (strcmp(uri.scheme, "https") == 0) TrustBundle(s);
    // The whole exchange has a deadline (the connection, status and headers
    // within the two time-outs, then the read time-out per stride of the body),
    // and Cancel ends it: neon alone would wait for a trickling peer for ever.
    NetGuard guard;
    guard.Attach(s);
    if (ui) NetGuard_WatchCancel(ui);
    // 60000 ms is the sum of the two 30-second time-outs set above. The cancel callback is passed
    // only while Cancel is really being watched.
    guard.Begin(60000, 30000, 0, NetGuard_CancelWatched() ? ForegroundCancel : nullptr, nullptr);
    // What the guard stopped, in the words of neon's error text.
    auto errorText = [&]() -> const char* {
        int state = guard.State();
        if (state == NET_GUARD_CANCELLED) return "ОБМЕН ПРЕРВАН";
        if (state == NET_GUARD_EXPIRED) return "ПРЕВЫШЕНО ВРЕМЯ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА";
        return ne_get_error(s);
    };
    // The request line needs a path even if the URL has none: a host followed directly by "?x=1"
    // is asked for "/?x=1".
    std::string path = uri.path && *uri.path ? uri.path : "/";
    if (uri.query) path += std::string("?") + uri.query;
    int result = -1;
    ne_request* req = ne_request_create(s, "GET", path.c_str());
    if (!req) {
        Error(ui, "НЕ УДАЛОСЬ СДЕЛАТЬ ЗАПРОС\n\nURL НЕ КОРРЕКТЕН");
    } else {
        // NE_OK only means that a status line and headers arrived; a 404 gets through here too, so
        // the status class is tested separately.
        int rc = ne_begin_request(req);
        if (rc != NE_OK) {
            Str_Format(text, sizeof text, "СБОЙ ОБРАБОТКИ ЗАПРОСА GET [%i]\n\n%s", rc, errorText());
            Error(ui, text);
        } else {
            const ne_status* st = ne_get_status(req);
            if (st->klass != 2) {
                if (kind == Fetch::Image && st->code == 404)
                    Str_Format(text, sizeof text, "Ошибка.\n\nФайла:\n%s\nнет на сервере", fileName ? fileName : "");
                else
                    Str_Format(text, sizeof text,
                               kind == Fetch::List ? "НЕВЕРНЫЙ СТАТУС ВЫПОЛНЕНИЯ ЗАПРОСА GET [%i]\n\n%s"
                                                   : "Неверный статус выполнения запроса GET [%i]\n\n%s",
                               st->code, st->reason_phrase ? st->reason_phrase : "");
                // The body of a refusal is not read: the connection ends here,
                // whatever the peer still has to send.
                ne_close_connection(s);
                Error(ui, text);
            } else {
                char buf[4096];
                ssize_t n;
                bool stopped = false;
                // A positive result is a piece of the body, 0 its end, a negative one a failure.
                // When the sink stops the read, n stays positive, so the stop is not taken for a
                // failure.
                while ((n = ne_read_response_block(req, buf, sizeof buf)) > 0)
                    if (!sink(buf, (size_t)n)) {
                        stopped = true;
                        break;
                    }
                if (n < 0) {
                    // Runs before the box, so a partial file is already gone while the message is
                    // shown.
                    if (onReadError) onReadError();
                    Str_Format(text, sizeof text, "СБОЙ ПРИЕМА ДАННЫХ ОТВЕТА [%i]:\n\n%s", (int)n, errorText());
                    Error(ui, text);
                } else {
                    // Only a body read to its end is finished properly. A read stopped by the sink
                    // still returns 0, so the caller has to judge what it got: KfnFw_Download by
                    // the size, KfnFw_FetchList by parsing.
                    if (!stopped) ne_end_request(req);
                    result = 0;
                }
            }
        }
        ne_request_destroy(req);
    }
    // The guard lets go of the session before the session is destroyed; the request is already
    // gone by then, as neon requires.
    guard.End();
    if (ui) NetGuard_UnwatchCancel(ui);
    guard.Detach();
    ne_session_destroy(s);
    ne_uri_free(&uri);
    return result;
}


// Strictly newer, major part first: 2/000 beats 1/999, and equal versions give false.
bool Newer(const char* current, const char* candidate) {
    unsigned cM = 0, cm = 0, nM = 0, nm = 0;
    KfnFw_ParseVersion(current, &cM, &cm);
    KfnFw_ParseVersion(candidate, &nM, &nm);
    return nM > cM || (nM == cM && nm > cm);
}

const char* ModeName(int mode) {
    static const char* const kNames[] = {"ВЫБРАН 0", "ОБЫЧНОЕ", "ИЗ СЕРВИСА", "ИЗ ОБНОВЛЕНИЯ"};
    return mode >= 0 && mode <= 3 ? kNames[mode] : "";
}

// ---- transfer

// One chunk from the bypass channel; negative when nothing came in time.
int Receive(unsigned char* buf, unsigned size, unsigned timeoutMs) {
    return QMInterface::RecvBypassResponse(buf, size, timeoutMs);
}
int Send(const void* data, unsigned len) { return QMInterface::SendBypassRequest((void*)data, len); }

// Scans answers to a block: 1 accepted, 0 refused (NAK), -1 nothing in time.
// With headerRule, "C" or any byte after an ACK accepts; otherwise the first ACK.
int Answer(unsigned timeoutMs, bool headerRule, std::string* after = nullptr) {
    unsigned char buf[4096];
    bool acked = false;
    for (;;) {
        // The time-out starts again for each chunk, so other bytes arriving in between prolong the
        // wait.
        int n = Receive(buf, sizeof buf, timeoutMs);
        if (n <= 0) return -1;
        for (int i = 0; i < n; i++) {
            unsigned char b = buf[i];
            if (headerRule) {
                // Tested before the ACK rule, so a NAK that follows an ACK still refuses.
                if (b == NAK) return 0;
                // acked outlives the chunk, so an ACK at the end of one chunk and the "C" at the
                // start of the next are accepted together. An ACK with nothing after it ends in
                // -1.
                if (b == 'C' || acked) return 1;
                if (b == ACK) acked = true;
            } else {
                if (b == ACK) {
                    // Only what arrived in the same chunk is kept; KfnFw_Upload shows it as the
                    // controller's closing text.
                    if (after) after->assign((const char*)buf + i + 1, (size_t)(n - i - 1));
                    return 1;
                }
                if (b == NAK) return 0;
            }
        }
    }
}

} // namespace

const char* KfnFw_UpdateFilePath() {
    static const char path[] = "/data/app/MAINAPP/data/update.bin";
    return path;
}

// Skips the first character and takes three for the major part and three for the minor: "1002015"
// gives 2 and 15. A null or shorter text leaves both parts empty, and either output pointer may be
// null.
void KfnFw_ParseVersion(const char* version, unsigned* major, unsigned* minor) {
    char a[4] = "", b[4] = "";
    if (version && strlen(version) >= 7) {
        memcpy(a, version + 1, 3);
        memcpy(b, version + 4, 3);
    }
    if (major) *major = Xml_ParseNumber(a);
    if (minor) *minor = Xml_ParseNumber(b);
}

// Key 0 ends the modal run with UI_STATE_KEY, which KfnFw_Dialog answers by printing the report.
int KfnFw_KeyCallback(gxEvent* event, intptr_t) { return event && event->key == '0' ? UI_STATE_KEY : 0; }

// Polynomial 0x1021, start value 0, highest bit first. The single byte 0x01 becomes 0x0100,
// reaches 0x8000 after seven shifts, and the eighth gives 0x1021. Data of zeros gives 0.
uint16_t KfnFw_Crc16(const unsigned char* data, unsigned length) {
    uint16_t crc = 0;
    for (unsigned i = 0; i < length; i++) {
        crc ^= (uint16_t)(data[i] << 8);
        for (int k = 0; k < 8; k++) crc = (uint16_t)((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Block 0 of YMODEM: 3 lead bytes, 128 data bytes and 2 CRC bytes make 133. With a six-digit size
// the name may have up to 121 characters, as 121 + 1 + 6 = 128.
int KfnFw_MakeHeaderBlock(unsigned char* block, const char* name, unsigned size) {
    char sizeText[16];
    Str_Format(sizeText, sizeof sizeText, "%u", size);
    size_t n = name ? strlen(name) : 0;
    // Name, NUL, size text must fit into the 128 data bytes (the name comes from the server).
    if (n + 1 + strlen(sizeText) > 128) return -1;
    // The zero fill also supplies the NUL between name and size and the padding after them.
    memset(block, 0, 133);
    block[0] = SOH;
    block[1] = 0x00;
    block[2] = 0xFF;
    memcpy(block + 3, name, n);
    memcpy(block + 3 + n + 1, sizeText, strlen(sizeText));
    // The CRC covers the data bytes only, not the three lead bytes, and goes out high byte first.
    uint16_t crc = KfnFw_Crc16(block + 3, 128);
    block[131] = (unsigned char)(crc >> 8);
    block[132] = (unsigned char)crc;
    return 133;
}

// Up to 128 bytes travel in a short block of 133 bytes in all, more in a long one of 1029, for
// which the caller's buffer must have room. 129 bytes, for example, are padded with 895 zeros.
int KfnFw_MakeDataBlock(unsigned char* block, unsigned number, const unsigned char* data, unsigned length) {
    unsigned size = length <= 128 ? 128 : 1024;
    if (length > 1024) return -1;
    block[0] = size == 128 ? SOH : STX;
    // The number wraps at one byte: block 256 goes out as 0 and 257 as 1. The next byte is its
    // complement, so 0x01 is followed by 0xFE.
    block[1] = (unsigned char)(number & 0xFF);
    block[2] = (unsigned char)~block[1];
    memset(block + 3, 0, size);
    if (length) memcpy(block + 3, data, length);
    uint16_t crc = KfnFw_Crc16(block + 3, size);
    block[3 + size] = (unsigned char)(crc >> 8);
    block[4 + size] = (unsigned char)crc;
    return (int)size + 5;
}

// A header block with an empty name tells a YMODEM receiver that no more files follow. The CRC
// bytes can stay 0 because the CRC of zeros is 0.
int KfnFw_MakeEndBlock(unsigned char* block) {
    memset(block, 0, 133);
    block[0] = SOH;
    block[2] = 0xFF;
    return 133;
}

// Takes the controller from normal work into its monitor, then into update mode, and sends the
// file as header block, data blocks, EOT and end block. Each step waits for the controller's
// answer to the one before, so the order is fixed. Returns 1 when the last block was accepted,
// otherwise -1.
int KfnFw_Upload(gxUI* ui, const char* name, unsigned size, int mode, char* report, unsigned reportSize) {
    char line[256];
    unsigned char buf[4096];
    unsigned fnTimeout = Kfn_GetTimeout(KFN_TIMEOUT_FNCMD);
    {
        QMCommand monitor;
        // A command that could not be built counts as failed too, so r is 0 only after a
        // successful run.
        int r = monitor.CmdStartMonitor() > 0 ? Kfn_Execute(nullptr, monitor, KFN_TIMEOUT_FNCMD) : -1;
        if (r != 0) {
            Str_Format(line, sizeof line, "\nОШИБКА: ВЫПОЛНЕНИЯ КОМАНДЫ ВЫХОДА В МОНИТОР %i (%i)", monitor.GetMainError(),
                       monitor.GetSubError());
            Report(report, reportSize, line);
            Error(ui, "ОШИБКА ВЫХОДА В СЕРВИСНЫЙ МОНИТОР\n\nОШИБКА КОМАНДЫ");
            return -1;
        }
    }
    const unsigned char prompt = 0x13;
    Send(&prompt, 1);
    Report(report, reportSize, "\nКФН ПЕРЕВЕДЕН В РЕЖИМ СЕРВИСНОГО МОНИТОРА");
    Wait(ui, "КФН ПЕРЕВЕДЕН В РЕЖИМ СЕРВИСНОГО МОНИТОРА");
    int n = -1;
    // The prompt byte goes out four times at most, counting the one sent above, until a chunk ends
    // in ">". Silence ends the loop at once.
    for (int sends = 1;; sends++) {
        n = Receive(buf, sizeof buf, fnTimeout);
        if (n <= 0 || buf[n - 1] == '>' || sends >= 4) break;
        Send(&prompt, 1);
    }
    // A missing prompt is only noted in the report; the attempt goes on, and the waits below
    // decide.
    if (n <= 0) Report(report, reportSize, "\nсервисный режим, не получено приглашение от кфн");
    // Modes up to 3 leave the monitor with "Q" and wait for a chunk that ends in "Q"; a higher
    // mode skips this and goes straight to the space below.
    if (size != 0 && mode <= 3) {
        const unsigned char q = 'Q';
        Send(&q, 1);
        do n = Receive(buf, sizeof buf, fnTimeout);
        while (n > 0 && buf[n - 1] != 'Q');
        if (n <= 0) {
            Report(report, reportSize, "\nОШИБКА: ВХОДА В РЕЖИМ ОБНОВЛЕНИЯ, КФН НЕ ВЫШЕЛ ИЗ МОНИТОРА");
            Error(ui, "ОШИБКА ВХОДА В РЕЖИМ ОБНОВЛЕНИЯ\n\nКФН НЕ ВЫШЕЛ ИЗ МОНИТОРА");
            return -1;
        }
        OsSleep(2000);
    }
    const unsigned char space = 0x20;
    Send(&space, 1);
    Report(report, reportSize, "\nКФН ПЕРЕВЕДЕН В РЕЖИМ ОБНОВЛЕНИЯ ПРОШИВКИ");
    Wait(ui, "ПЕРЕВОЖУ КФН В РЕЖИМ ОБНОВЛЕНИЯ\n\nОЖИДАНИЕ ПОДТВЕРЖДЕНИЯ ОТ КФН");
    // "C" is the YMODEM receiver's call for a transfer with CRC. Two chunks ending in it are
    // needed; other chunks are passed over, and a "CC" within one chunk counts once.
    for (int readyChunks = 0; readyChunks < 2;) {
        n = Receive(buf, sizeof buf, fnTimeout);
        if (n <= 0) {
            Report(report, reportSize, "\nОШИБКА: ПОДТВЕРЖДЕНИЕ ОТ КФН НЕ ПОЛУЧЕНО, ВОЗМОЖНО КФН НЕ ПОДДЕРЖИВАЕТ ОБНОВЛЕНИЕ");
            Error(ui, "ПОДТВЕРЖДЕНИЕ ОТ КФН НЕ ПОЛУЧЕНО\n\nВОЗМОЖНО КФН НЕ ПОДДЕРЖИВАЕТ ОБНОВЛЕНИЕ");
            return -1;
        }
        if (buf[n - 1] == 'C') readyChunks++;
    }
    Report(report, reportSize, "\nПОДТВЕРЖДЕНИЕ ОТ КФН ПОЛУЧЕНО, НАЧИНАЮ ПРОЦЕДУРУ ОБНОВЛЕНИЯ");
    Wait(ui, "ПОДТВЕРЖДЕНИЕ ОТ КФН\n\nНАЧИНАЮ ПРОЦЕДУРУ ОБНОВЛЕНИЯ");

    int fd = OsOpen(KfnFw_UpdateFilePath(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Error(ui, "ОШИБКА ОТКРЫТИЯ ФАЙЛА ОБНОВЛЕНИЯ\n\nФАЙЛ НЕ НАЙДЕН");
        Report(report, reportSize, "\nОШИБКА: СБОЙ ОТКРЫТИЯ ФАЙЛА ОБНОВЛЕНИЯ");
        return -1;
    }
    int result = -1;
    unsigned char block[1029];
    // Runs once: every failure breaks out to the close below with result still -1.
    do {
        if (KfnFw_MakeHeaderBlock(block, name, size) < 0) {
            Report(report, reportSize, "\nОШИБКА: ИМЯ И РАЗМЕР ФАЙЛА НЕ ПОМЕЩАЮТСЯ В ЗАГОЛОВОК");
            Error(ui, "ИМЯ И РАЗМЕР ФАЙЛА ОБНОВЛЕНИЯ\nНЕ ПОМЕЩАЮТСЯ В ЗАГОЛОВОК");
            break;
        }
        Send(block, 133);
        // After the header a receiver sends ACK and then "C" for the data, hence the header rule.
        int a = Answer(15000, true);
        if (a == 0) {
            Report(report, reportSize, "\nОШИБКА: СБОЙ ПРИ ОТПРАВКЕ ЗАГОЛОВКА ОБНОВЛЕНИЯ В КФН");
            Error(ui, "СБОЙ ПРИ ОТПРАВКЕ ЗАГОЛОВКА ОБНОВЛЕНИЯ В КФН");
            break;
        }
        if (a < 0) {
            Report(report, reportSize, "\nОШИБКА: СБОЙ ПОЛУЧЕНИЯ ОТВЕТА ОТ КФН НА ЗАГОЛОВОК ОБНОВЛЕНИЯ");
            Error(ui, "СБОЙ ВО ВРЕМЯ ПРИЕМА ОТВЕТА КФН ПРИ ОБНОВЛЕНИИ");
            break;
        }
        Report(report, reportSize, "\nОТПРАВЛЕН ЗАГОЛОВОК ОБНОВЛЕНИЯ В КФН");
        bool failed = false;
        // Rounds up to whole blocks: 2500 bytes give k = 0, 1, 2, the last one with 452 bytes of
        // the file. The 64-bit product cannot wrap around for a large size.
        for (unsigned k = 0; (uint64_t)k * 1024 < size; k++) {
            unsigned char data[1024];
            memset(data, 0, sizeof data);
            // read may return less than asked for, so it is repeated until the block is full; past
            // the end of the file the zeros set above stay as padding.
            ssize_t got = 0, r;
            while (got < 1024 && (r = read(fd, data + got, (size_t)(1024 - got))) > 0) got += r;
            // Data blocks count from 1, since the header was block 0.
            KfnFw_MakeDataBlock(block, k + 1, data, 1024);
            // Called on both sides of the exchange, because the answer alone may take 15 seconds.
            Ui_KeepAwake();
            Send(block, 1029);
            a = Answer(15000, false);
            Ui_KeepAwake();
            // A refused block is not sent again: NAK and silence both end the transfer, with
            // different messages.
            if (a <= 0) {
                Str_Format(line, sizeof line,
                           a == 0 ? "\nОШИБКА: СБОЙ ПРИ ОТПРАВКЕ %i ПАКЕТА ОБНОВЛЕНИЯ В КФН"
                                  : "\nОШИБКА: СБОЙ ПОЛУЧЕНИЯ ОТВЕТА ОТ КФН НА %i ПАКЕТ ОБНОВЛЕНИЯ",
                           (int)k);
                Report(report, reportSize, line);
                Error(ui, a == 0 ? "СБОЙ ПРИ ОТПРАВКЕ ДАННЫХ ОБНОВЛЕНИЯ В КФН" : "СБОЙ ВО ВРЕМЯ ПРИЕМА ОТВЕТА КФН ПРИ ОБНОВЛЕНИИ");
                failed = true;
                break;
            }
            Str_Format(line, sizeof line, "ОБНОВЛЕНИЕ\n\nУСТАНОВЛЕН %u\nИЗ %u ПАКЕТОВ", k, size / 1024);
            Wait(ui, line);
        }
        if (failed) break;
        Str_Format(line, sizeof line, "\nУСТАНОВЛЕНО %i ПАКЕТОВ ОБНОВЛЕНИЯ В КФН", (int)(size / 1024));
        Report(report, reportSize, line);
        const unsigned char eot = EOT;
        Send(&eot, 1);
        // After EOT the receiver acknowledges and calls with "C" for the next file, so the header
        // rule applies again; the end block then says there is none.
        a = Answer(fnTimeout, true);
        if (a <= 0) {
            Report(report, reportSize, "\nОШИБКА: СБОЙ ПРИ ОТПРАВКЕ EOT В КФН");
            Error(ui, a == 0 ? "СБОЙ ПРИ ОТПРАВКЕ EOT В КФН" : "СБОЙ ВО ВРЕМЯ ПРИЕМА ОТВЕТА НА EOT ОТ КФН");
            break;
        }
        Report(report, reportSize, "\nОТПРАВКА ЗАВЕРШЕНИЯ ОБНОВЛЕНИЯ В КФН");
        KfnFw_MakeEndBlock(block);
        Send(block, 133);
        std::string after;
        // Nothing has to follow the last ACK, so the ACK alone is enough here; text behind it is
        // collected in after.
        a = Answer(fnTimeout, false, &after);
        if (a == 0) {
            Report(report, reportSize, "\nОШИБКА: СБОЙ ПРИ ОТПРАВКЕ ЗАВЕРШЕНИЯ ОБНОВЛЕНИЯ В КФН");
            Error(ui, "СБОЙ ПРИ ОТПРАВКЕ ЗАВЕРШЕНИЯ ОБНОВЛЕНИЯ В КФН");
            break;
        }
        if (a < 0) {
            Report(report, reportSize, "\nОШИБКА: СБОЙ ПРИ ПОЛУЧЕНИИ ОТВЕТА ОТ КФН ПРИ ЗАВЕРШЕНИИ ОБНОВЛЕНИЯ");
            Error(ui, "СБОЙ ВО ВРЕМЯ ПРИЕМА ОТВЕТА КФН ПРИ ОБНОВЛЕНИИ");
            break;
        }
        Report(report, reportSize, "\nКФН УСПЕШНО ОБНОВЛЕН");
        QMInterface::SendRequest(QM_SUB_PACKET, nullptr, 0);
        if (!after.empty()) {
            // Converted in place on a copy, from the controller's CP866 to the CP1251 of the boxes
            // and the report.
            std::string text = after;
            QMCommand::CP866toCP1251(&text[0], (uint32_t)text.size());
            Kfn_MessageBox(ui, "УСПЕШНО", text.c_str(), MB_OK | MB_FONT0);
            Report(report, reportSize, text.c_str());
        }
        result = 1;
    } while (false);
    close(fd);
    return result;
}

// The second group of OsPmRequest calls has to run whatever the upload returned, so no early
// return may be put between the two.
int KfnFw_Flash(gxUI* ui, const char* name, unsigned size, int mode, char* report, unsigned reportSize) {
    OsPmRequest(2);
    OsPmRequest(0);
    OsPmRequest(4);
    int r = KfnFw_Upload(ui, name, size, mode, report, reportSize);
    OsPmRequest(3);
    OsPmRequest(1);
    OsPmRequest(5);
    return r;
}

// The caller owns the returned document and deletes it; null means that a box has already been
// shown.
mxml_node_t* KfnFw_FetchList(gxUI* ui, const char* url) {
    Wait(ui, "ИДЕТ ЗАГРУЗКА ПЕРЕЧНЯ ПРОШИВОК");
    std::string body;
    // The list is a few kilobytes: reading stops once the buffer is full.
    int r = HttpGet(ui, url, Fetch::List, nullptr,
                    [&](const char* data, size_t n) {
                        // Caps the body at 4095 bytes: with 4000 held, a piece of 300 adds 95 and
                        // the false result ends the read without an error.
                        size_t room = 4095 - body.size();
                        body.append(data, n < room ? n : room);
                        return body.size() < 4095;
                    },
                    nullptr);
    if (r != 0) return nullptr;
    mxml_node_t* doc = Xml_LoadString(body.c_str());
    if (!doc) Error(ui, "ПЕРЕЧЕНЬ ПРОШИВОК НЕ РАСПОЗНАН\n\nОБНОВЛЕНИЕ НЕВОЗМОЖНО");
    return doc;
}

// Narrows the list by type and version, then looks for an exact model, then lets the user choose.
// The first step deletes items from the caller's tree. The result is a node of that tree and dies
// with it; without a ui, no model match means null.
mxml_node_t* KfnFw_SelectFirmware(gxUI* ui, mxml_node_t* list, const char* type, const char* model,
                                  const char* version) {
    mxml_node_t* root = list ? mxmlFindElement(list, list, "firmware", nullptr, nullptr, MXML_DESCEND_FIRST) : nullptr;
    if (!root) {
        if (ui) Error(ui, "НЕВЕРНАЯ СТРУКТУРА ПЕРЕЧНЯ ПРОШИВОК\n\nОБНОВЛЕНИЕ НЕВОЗМОЖНО");
        return nullptr;
    }
    if (type) {
        char typeUtf8[64] = "";
        // The tree holds UTF-8, so the CP1251 text is converted once instead of converting each
        // attribute.
        Xml_Cp1251ToUtf8(type, typeUtf8, sizeof typeUtf8);
        // Every item is examined: the next one is taken before an item is removed.
        mxml_node_t* next;
        for (mxml_node_t* it = mxmlFindElement(root, root, "item", nullptr, nullptr, MXML_DESCEND_FIRST); it; it = next) {
            next = mxmlFindElement(it, root, "item", nullptr, nullptr, MXML_NO_DESCEND);
            const char* t = Xml_Attr(it, "type");
            // An item without a type stays in the tree, but the menu below leaves it out.
            if (!t) continue;
            const char* v = Xml_Attr(it, "ver");
            const char* m = Xml_Attr(it, "model");
            // Drops an item that is not newer than the given version, has another type, or whose
            // model is missing or lacks "STM32". An item without ver passes this test and is
            // turned down later by KfnFw_CheckVersion.
            bool remove = (version && v && !Newer(version, v)) || strcmp(t, typeUtf8) != 0 || !m ||
                          !strstr(m, "STM32");
            if (remove) mxmlDelete(it);
        }
    }
    if (model) {
        char modelUtf8[128] = "";
        Xml_Cp1251ToUtf8(model, modelUtf8, sizeof modelUtf8);
        for (mxml_node_t* it = mxmlFindElement(root, root, "item", nullptr, nullptr, MXML_DESCEND_FIRST); it;
             it = mxmlFindElement(it, root, "item", nullptr, nullptr, MXML_NO_DESCEND)) {
            const char* m = Xml_Attr(it, "model");
            // An exact model match is returned at once, without asking.
            if (m && strcmp(m, modelUtf8) == 0) return it;
        }
    }
    if (!ui) return nullptr;
    char header[64];
    Str_Format(header, sizeof header, "KKT %s", type ? type : "");
    gxMenu* menu = new gxMenu(type ? header : "ВЫБЕРИТЕ ТИП ККТ", nullptr, GX_MENU_LIST);
    menu->SetOption(GX_FORM_ENTER | GX_FORM_ESCAPE | GX_MENU_DIGITS | GX_MENU_DIGIT_MARKS | GX_MENU_TAP_SELECTS);
    menu->SetMaxLines(3);
    std::vector<std::string> texts;
    std::vector<mxml_node_t*> items;
    for (mxml_node_t* it = mxmlFindElement(root, root, "item", nullptr, nullptr, MXML_DESCEND_FIRST); it;
         it = mxmlFindElement(it, root, "item", nullptr, nullptr, MXML_NO_DESCEND)) {
        const char* t = Xml_Attr(it, "type");
        if (!t) continue;
        char cp[64] = "";
        Xml_Utf8ToCp1251(t, cp, sizeof cp);
        const char* m = Xml_Attr(it, "model");
        const char* v = Xml_Attr(it, "ver");
        texts.push_back(std::string(cp) + "\n" + (m ? m : "") + "\n" + (v ? v : ""));
        items.push_back(it);
    }
    if (items.empty()) {
        // The menu has not been handed to the ui yet, so it is deleted directly; after the modal
        // run it goes through ui->Del.
        delete menu;
        Error(ui, "Нет доступных обновлений для вашей ККТ");
        return nullptr;
    }
    // A second loop on purpose: the menu gets pointers into texts, and a push_back could still
    // move the strings.
    for (size_t i = 0; i < items.size(); i++) {
        MENU_ITEM_EXT ext;
        memset(&ext, 0, sizeof ext);
        ext.text = texts[i].c_str();
        ext.tag = (intptr_t)items[i];
        menu->AddItemExt(&ext, nullptr);
    }
    int state = Ui_RunModal(ui, menu, nullptr, UI_RUN_ADD | UI_RUN_RESET | UI_RUN_WAKE);
    mxml_node_t* chosen = nullptr;
    if (state == UI_STATE_OK) {
        // Read while the menu exists; the tag is the list node itself, so chosen stays valid after
        // the menu is gone.
        MENU_ITEM_EXT* ext = menu->GetSelectedExt();
        chosen = ext ? (mxml_node_t*)ext->tag : nullptr;
    }
    ui->Del(menu);
    return chosen;
}

// Returns 1 when the update may go on, and 0 after a box.
int KfnFw_CheckVersion(gxUI* ui, mxml_node_t* item, const char* current) {
    const char* v = Xml_Attr(item, "ver");
    // Exactly 7 characters, because KfnFw_ParseVersion cuts the parts out by position.
    if (!v || strlen(v) != 7) {
        Error(ui, "В ОПИСАНИИ ПРОШИВКИ НЕВЕРНЫЙ АТРИБУТ ver");
        return 0;
    }
    // Cleared first, so that a flag from an earlier attempt does not survive a refusal below.
    Kfn_SetFfdChangeFlag(0);
    if (!Newer(current, v)) {
        char text[128];
        Str_Format(text, sizeof text, "ОБНОВЛЕНИЕ НЕ ТРЕБУЕТСЯ\n\nCUR: %s\nNEW: %s", current ? current : "", v);
        Kfn_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK);
        return 0;
    }
    unsigned cM, cm, nM, nm;
    KfnFw_ParseVersion(current, &cM, &cm);
    KfnFw_ParseVersion(v, &nM, &nm);
    // The flag is set when the major part or the hundreds of the minor part differ: 215 to 230
    // leaves it at 0, 215 to 305 sets it.
    if (cM != nM || cm / 100 != nm / 100) Kfn_SetFfdChangeFlag(1);
    return 1;
}

// Returns the size in bytes once the file is complete on disk, and 0 after any failure, in which
// case no usable update file is left.
int KfnFw_Download(gxUI* ui, const char* listUrl, const char* fileName, mxml_node_t* item) {
    const char* sizeText = Xml_Attr(item, "size");
    // A missing attribute or one without digits gives 0 and is refused with the oversized ones.
    unsigned long size = sizeText ? strtoul(sizeText, nullptr, 10) : 0;
    if (size == 0 || size > kMaxImage) {
        Error(ui, "В ОПИСАНИИ ПРОШИВКИ НЕВЕРНЫЙ АТРИБУТ size");
        return 0;
    }
    // The file name comes from the server: a plain name beside the list.
    if (!fileName || !App_IsPlainName(fileName, 1)) {
        Error(ui, "В ОПИСАНИИ ПРОШИВКИ НЕВЕРНЫЙ АТРИБУТ file");
        return 0;
    }
    std::string url = listUrl ? listUrl : "";
    size_t slash = url.rfind('/');
    // Replaces the last part of the list's URL: "fw/firmware.xml" with "a.bin" becomes "fw/a.bin".
    url = (slash == std::string::npos ? std::string() : url.substr(0, slash + 1)) + fileName;
    if (url.size() > 1023) url.resize(1023);
    Wait(ui, "ИДЕТ ЗАГРУЗКА ФАЙЛА ОБНОВЛЕНИЯ КФН");
    long downloaded = 0;
    int fd = -1;
    bool created = false, tooLong = false;
    EVP_MD_CTX* sha = EVP_MD_CTX_new();
    if (sha) EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
    int r = HttpGet(
        ui, url.c_str(), Fetch::Image, fileName,
        [&](const char* data, size_t n) {
            // The file is made when the first bytes arrive, so a refused request does not create
            // one.
            if (!created) {
                created = true;
                // Removed first because the mode given to open applies only to a file it creates;
                // an old file would keep its own permissions.
                OsUnlink(kUpdateFile);
                // The image is flashed into the controller: only the application may touch it.
                fd = OsOpen(kUpdateFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (fd < 0) {
                    Error(ui, "ОШИБКА СОЗДАНИЯ ФАЙЛА ОБНОВЛЕНИЯ ККТ");
                    return false;
                }
            }
            if (fd < 0) return false;
            // With size 1000 and 900 received, a piece of 200 is not written at all; the count
            // becomes 1100 and appears in the size message.
            if ((unsigned long)downloaded + n > size) {
                // More than the list promised: stopped at once, nothing past the size is kept.
                tooLong = true;
                downloaded += (long)n;
                return false;
            }
            // A failed or short write stops the read with HttpGet still returning 0; the count
            // then falls short of size, and the check below rejects the file.
            if (write(fd, data, n) != (ssize_t)n) return false;
            if (sha) EVP_DigestUpdate(sha, data, n);
            downloaded += (long)n;
            return true;
        },
        [&] {
            if (fd >= 0) close(fd);
            // Marks the file as closed, so the common close after HttpGet does not close the
            // descriptor again.
            fd = -1;
            OsUnlink(kUpdateFile);
            downloaded = 0;
        });
    if (fd >= 0) close(fd);
    // size is at least 1 here, so a zero count is sure to fail the size check.
    if (r != 0 || !created) downloaded = 0;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned mdLen = 0;
    if (sha) {
        // Finished and freed before the checks, so their early returns leak nothing.
        EVP_DigestFinal_ex(sha, md, &mdLen);
        EVP_MD_CTX_free(sha);
    }
    // Failures of the request, the file and the length all end up here: only an exact match goes
    // on.
    if (downloaded != (long)size || tooLong) {
        OsUnlink(kUpdateFile);
        char text[64];
        Str_Format(text, sizeof text, "НЕ ПРАВИЛЬНЫЙ РАЗМЕР ФАЙЛА [%li]\n\n", downloaded);
        Error(ui, text);
        return 0;
    }
    // An optional digest of the list item must match.
    if (const char* digest = Xml_Attr(item, "sha256")) {
        char hex[2 * EVP_MAX_MD_SIZE + 1] = "";
        // Two digits per byte, so 0x0A becomes "0a"; each NUL is overwritten by the next pair.
        for (unsigned i = 0; i < mdLen; i++) snprintf(hex + 2 * i, 3, "%02x", md[i]);
        // Without a digest context mdLen is still 0, so a listed digest then fails instead of
        // being skipped. Upper and lower case hex are both accepted.
        if (mdLen != 32 || strcasecmp(hex, digest) != 0) {
            OsUnlink(kUpdateFile);
            Error(ui, "КОНТРОЛЬНАЯ СУММА ФАЙЛА ОБНОВЛЕНИЯ\nНЕ СОВПАДАЕТ С ПЕРЕЧНЕМ");
            return 0;
        }
    }
    return (int)size;
}

// Runs one whole attempt: controller data, connection, list, choice, download, question, transfer.
// Returns 1 only when the transfer succeeded, otherwise -1.
int KfnFw_Update(gxUI* ui, const char* url, int mode, char* report, unsigned reportSize) {
    char type[16] = "", version[12] = "";
    // Only mode 1 asks the controller for its type and version. In other modes, or when the
    // reading fails, both stay empty: the list is then shown unfiltered and the version comparison
    // is left out.
    if (mode == 1) {
        FnControllerInfo info = Fn_ReadControllerInfo(nullptr, KFN_TIMEOUT_FNCMD);
        if (info.Ok()) {
            Str_Copy(type, info.type.c_str(), sizeof type);
            Str_Copy(version, info.firmware.c_str(), sizeof version);
            if (info.dynStatus & KFN_DYN_SHIFT_OPEN) {
                Report(report, reportSize, "\nВНИМАНИЕ: ПЕРЕД ОПЕРАЦИЕЙ СМЕНА ДОЛЖНА БЫТЬ ЗАКРЫТА");
                Kfn_MessageBox(ui, "ВНИМАНИЕ", "ПЕРЕД ОПЕРАЦИЕЙ СМЕНА ДОЛЖНА БЫТЬ ЗАКРЫТА\n\nЗАКРОЙТЕ СМЕНУ",
                               MB_OK | MB_ALARM);
                return -1;
            }
        }
    }
    // From here on every path must reach Conn_Disconnect at the end, which is why the steps below
    // nest instead of returning.
    int c = Conn_ConnectByName(ui, nullptr);
    if (c != 0) {
        char line[128];
        Str_Format(line, sizeof line, "\nОШИБКА: СБОЙ ИНИЦИАЛИЗАЦИИ СОЕДИНЕНИЯ (КОД %i)", c);
        Report(report, reportSize, line);
        return -1;
    }
    int result = -1;
    mxml_node_t* list = KfnFw_FetchList(ui, url);
    if (list) {
        mxml_node_t* item = KfnFw_SelectFirmware(ui, list, type[0] ? type : nullptr, nullptr, version[0] ? version : nullptr);
        if (item && (!version[0] || KfnFw_CheckVersion(ui, item, version))) {
            // Points into the list, which therefore has to live until the transfer is over.
            const char* file = Xml_Attr(item, "file");
            if (!file || !*file) {
                Report(report, reportSize, "\nОШИБКА: В ОПИСАНИИ ПРОШИВКИ НЕВЕРНЫЙ АТРИБУТ file");
                Error(ui, "В ОПИСАНИИ ПРОШИВКИ НЕВЕРНЫЙ АТРИБУТ file");
            } else {
                int size = KfnFw_Download(ui, url, file, item);
                if (size > 0) {
                    const char* ver = Xml_Attr(item, "ver");
                    char text[512];
                    if (mode == 1)
                        Str_Format(text, sizeof text,
                                   "Обновление прошивки\n с версии %s\n до версии %s.\n\nИмя файла прошивки: "
                                   "%s\n\nПродолжить?",
                                   version, ver ? ver : "", file);
                    else
                        Str_Format(text, sizeof text,
                                   "Обновление прошивки\nдо версии %s.\n\nИмя файла прошивки: %s\n\nПродолжить?",
                                   ver ? ver : "", file);
                    // Asked only once the file has passed its checks, so a yes leads straight to
                    // the transfer. A refusal removes the file and leaves -1.
                    if (Kfn_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK | MB_CANCEL | MB_ALARM) != MB_RESULT_OK) {
                        OsUnlink(kUpdateFile);
                    } else {
                        result = KfnFw_Flash(ui, file, (unsigned)size, mode, report, reportSize);
                        // After a failed transfer the file stays on disk; the next download
                        // replaces it.
                        if (result == 1) OsUnlink(kUpdateFile);
                    }
                }
            }
        }
        mxmlDelete(list);
    }
    Conn_Disconnect();
    return result;
}

// Stays open for repeated attempts until Escape or until the recovery step returns 1, and gives
// the result of the last attempt, -1 if there was none. url is both input and output: the address
// the user confirmed is written back to it.
int KfnFw_Dialog(gxUI* ui, const char* title, char* url, unsigned urlSize) {
    if (!ui) return -1;
    gxForm* form = Ui_LoadDialog(ui, "common_dlg_update_firmware.xml");
    if (!form) return -1;
    // Checks the type before the casts below; a control that is missing or of another kind becomes
    // null, which each use allows for.
    auto byName = [&](const char* n, int type) {
        gxViewObject* o = form->GetByName(n);
        return o && o->GetType() == type ? o : nullptr;
    };
    gxInput* urlInput = static_cast<gxInput*>(byName("url", GX_TYPE_INPUT));
    gxRadio* modeRadio = static_cast<gxRadio*>(byName("mode", GX_TYPE_RADIO));
    gxMultiLine* msg = static_cast<gxMultiLine*>(byName("msg", GX_TYPE_MULTILINE));
    const char* noedit = Settings_GetValue("fwupdate", "noedit");
    if (urlInput && noedit && Xml_ParseNumber(noedit) != 0) urlInput->SetFocusable(0);
    form->SetHeaderText(title);
    if (urlInput) urlInput->SetValue(url);
    ui->Add(form);
    // Saved once, before the loop, while no attempt from this dialog has touched the controller
    // yet. The null ui keeps it silent.
    Kfn_SaveSettings(nullptr);
    int result = -1;
    std::vector<char> report(4096);
    for (;;) {
        int state = Ui_RunModal(ui, form, KfnFw_KeyCallback);
        if (state == UI_STATE_OK) {
            const char* u = urlInput && urlInput->GetValue() ? urlInput->GetValue() : url;
            if (strlen(u) <= 7) {
                Error(ui, "НЕПРАВИЛЬНЫЙ URL!\n\nСКОРРЕКТИРУЙТЕ URL");
                continue;
            }
            Str_Copy(url, u, urlSize < 128 ? urlSize : 128);
            int mode = modeRadio ? (int)modeRadio->GetSelected() : 0;
            Sys_LogLine("### ЗАПУСК ОБНОВЛЕНИЯ ПРОШИВКИ ###");
            if (mode > 3)
                Sys_LogLine("### ТИП ОБНОВЛЕНИЯ: %d ###", mode);
            else
                Sys_LogLine("### ТИП ОБНОВЛЕНИЯ (%d): %s ###", mode, ModeName(mode));
            // Each attempt starts with an empty report, since Report only appends.
            report[0] = 0;
            result = KfnFw_Update(ui, url, mode, report.data(), (unsigned)report.size());
            // The message field keeps the text that key 0 prints, also after a failed attempt.
            if (msg) msg->SetValue(report.data());
            // Called after failed attempts as well as good ones. A 1 leads to the service function
            // and closes the dialog; otherwise the user may try again or print the report.
            if (KfnFw_RecoveryDialog(ui) == 1) {
                FR_InspectorService(ui, 2);
                break;
            }
        } else if (state == UI_STATE_KEY) {
            const char* text = msg ? msg->GetValue() : nullptr;
            if (text && *text) {
                auto print = [](const char* t) {
                    // The conversion works in place, so it gets a copy and the text on the screen
                    // stays CP1251.
                    std::string cp(t);
                    QMCommand::CP1251toCP866(&cp[0], (uint32_t)cp.size());
                    QMInterface::Print(cp.data(), (unsigned)cp.size(), 3000);
                };
                print("         ОТЧЕТ ОБ ОБНОВЛЕНИИ\n========================================\n");
                print(text);
                QMCommand header;
                if (header.CmdPrintHeader() > 0) Kfn_Execute(nullptr, header, KFN_TIMEOUT_STATUS);
            }
        } else if (state == UI_STATE_ESCAPE) {
            break;
        }
    }
    ui->Del(form);
    return result;
}

void FR_FW_Update(gxUI* ui) {
    // Needs at least one right above the lowest four bits: 0x000F is refused, 0x0010 is enough.
    if ((User_GetRights() & 0xFFF0) == 0) {
        Kfn_MessageBox(ui, "ОШИБКА", "ФУНКЦИЯ ОБНОВЛЕНИЯ КФН НЕ ДОСТУПНА\n\nТРЕБУЕТСЯ УРОВЕНЬ ДОСТУПА АДМИНИСТРАТОР",
                       MB_OK | MB_ALARM);
        return;
    }
    char url[128];
    const char* stored = Settings_GetValue("fwupdate", "url");
    Str_Copy(url, stored ? stored : kDefaultListUrl, sizeof url);
    // The result is not used: whatever url holds afterwards is stored, so leaving with Escape also
    // writes the default address when none was set.
    KfnFw_Dialog(ui, "ОБНОВЛЕНИЕ КФН", url, sizeof url);
    // The element is made under the settings root when it is missing.
    Settings_SetValue("fwupdate", "url", url);
    Settings_Save();
}
