// EGAIS cheques through the UTM service: settings section "utm" with its
// per-device parameter sets, the two cheque forms, the multipart upload, the
// result file utm_file.xml, the UTM block on the receipt and the request log.
// The entry points the rest of the program calls are declared in marking.h.
#pragma once

#include "marking.h"

#include <mxml.h>
#include <time.h>

#include <string>

class gxUI;
class ClientHttp;

#define EGAIS_RESULT_FILE "/data/app/MAINAPP/data/utm_file.xml"
#define EGAIS_BOUNDARY "ParvelaFNff4ed67396bc8e1d6dbf19d65b6c6348EGAIS"

// The "utm" section as read by Egais_LoadSettings: texts point into the settings
// tree (UTF-8, null when absent) until the settings are loaded again.
struct EgaisSettings {
    const char* url;
    const char* id;
    const char* inn;
    const char* kpp;
    const char* name;
    const char* address;
    const char* type;
    const char* testSn;
    int timeout; // seconds, 1..120 (default 15)
    int log;
};

const EgaisSettings* Egais_Settings();
void Egais_LoadDeviceParams();
// 1 when url, id, inn, kpp, name and address are present, else 0 (with a ui the
// operator is told).
int Egais_LoadSettings(gxUI* ui);
int Egais_HasUtmGoods(mxml_node_t* order);
int Egais_SendCheque(gxUI* ui, ClientHttp* client, int reverse, const char* orderId, unsigned number,
                     unsigned shift, mxml_node_t* order);
// The cheque document of one form under doc, the goods also listed under resultUtm.
void Egais_BuildCheque(mxml_node_t* doc, const struct tm* t, int reverse, unsigned number, unsigned shift,
                       mxml_node_t* order, mxml_node_t* resultUtm);
void Egais_BuildChequeV3(mxml_node_t* doc, const struct tm* t, int reverse, const char* orderId, unsigned number,
                         unsigned shift, mxml_node_t* order, mxml_node_t* resultUtm);
// The multipart body around the serialised document.
std::string Egais_MultipartBody(const char* document);
// UTF-8 Cyrillic letters of the text become "&#x%04X;" references, in place.
void Egais_EncodeCyrillic(std::string& text);
void Egais_DeleteResultFile();
// 0 printed, -1 no result file.
int Egais_PrintSlip();
// The UTM block's text (CP1251) as Egais_PrintSlip prints it; -1 without a result file.
int Egais_SlipText(char* out, size_t size);
void Egais_CancelPending(gxUI* ui);
