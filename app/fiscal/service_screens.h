// Service screens around the controller and the terminal.
#pragma once

#include <stddef.h>
#include <stdint.h>

class gxUI;
struct gxEvent;

// The settings restore from a USB stick: waits in its dialog until settings.xml
// of folder (on the stick) is copied into dataDir, then reboots. Returns 0.
int Service_RestoreSettings(gxUI* ui, const char* dataDir, const char* folder);
// Copies "<stick>/<folder>/<name>" into targetDir under the same name: 0, or -1
// after an error box.
int Service_CopyFromUsb(gxUI* ui, const char* name, const char* targetDir, const char* folder);
// The register information screen: the caller's leading text, the controller's
// part and the card-module text in the template's "info" text; the key '0' prints
// it (with the QR block when withQr is set).
int Service_AppendKfnInfo(gxUI* ui, const char* leading, const char* cardText, const char* templ, int withQr);
// Key callback of the information screen: the key '0' ends it with 100.
int Service_InfoKeyCallback(gxEvent* event, intptr_t form);
// The information text (leading text, the controller's lines, the card-module
// line) and the QR block of the printout ("\n<QR>" identifiers "</QR>\n").
int Service_BuildKfnInfo(const char* leading, const char* cardText, char* text, size_t size, char* qr, size_t qrSize);
// Prints the information (with the QR block when qr is given): the print result.
int Service_PrintKfnInfo(gxUI* ui, const char* text, const char* qr);
// The file-deletion menu of a folder (path ending in '/'); settings.xml is not offered.
void Service_DeleteFiles(gxUI* ui, const char* dir);
// Uploads the fiscal log as settings "uploadqmlog" say (menu function).
void Common_sendLog(gxUI* ui);
// Runs the terminal's factory test application.
void Service_RunFactoryTest(gxUI* ui);
