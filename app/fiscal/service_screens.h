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
// The file-deletion menu of a folder (path ending in '/'); settings.xml is not offered.
void Service_DeleteFiles(gxUI* ui, const char* dir);
// Uploads the fiscal log as settings "uploadqmlog" say (menu function).
void Common_sendLog(gxUI* ui);
// Runs the terminal's factory test application.
void Service_RunFactoryTest(gxUI* ui);
