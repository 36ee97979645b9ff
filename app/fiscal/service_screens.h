// Service screens around the controller and the terminal.
#pragma once

class gxUI;

// The settings restore from a USB stick: waits in its dialog until settings.xml
// of folder (on the stick) is copied into dataDir, then reboots. Returns 0.
int Service_RestoreSettings(gxUI* ui, const char* dataDir, const char* folder);
// Copies "<stick>/<folder>/<name>" into targetDir under the same name: 0, or -1
// after an error box.
int Service_CopyFromUsb(gxUI* ui, const char* name, const char* targetDir, const char* folder);
