// The register information screen and its printout.
#pragma once

#include <stddef.h>
#include <stdint.h>

class gxUI;
struct gxEvent;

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
