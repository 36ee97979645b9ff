// Service screens around the controller and the terminal.
#pragma once

class gxUI;

// Menu function "Common_sendLog": uploads the fiscal-module library's log file.
void Common_sendLog(gxUI* ui);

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
