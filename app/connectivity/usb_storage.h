// The USB stick and the SD card: mounted under /mnt/<device>/ only for the moment
// they are needed, whole-file copies with numbered results, and the attach step
// that asks the operator to plug a stick in.
#pragma once

class gxUI;

// 0 mounted; 1 refused (a device name without '1', or its node did not appear
// within a second); -1 the mount folder exists already; else the failure of
// mkdir or of the mount.
int Usb_Mount(const char* device);
// 0 done; -1 when the mount folder does not exist; the unmount's failure (the
// folder is kept then).
int Usb_Unmount(const char* device);
int Usb_MountFlash();
int Usb_UnmountFlash();
int Usb_MountSd();
int Usb_UnmountSd();
// The mount folder of the last mount that succeeded ("/mnt/sda1/"), "" before one.
const char* Usb_GetMountDir();
// Bytes copied (> 0); 0 source missing or empty; -1 source not opened; -2 target
// not opened; -3 source read failed; -4 target write failed. The target is
// replaced only by a whole copy.
int Usb_FileCopy(const char* source, const char* target);
int Usb_CopyFile(const char* source, const char* target);

// kind 0 USB stick (asks until one mounts or the operator cancels), 1 SD card.
int Udisk_Open(gxUI* ui, int kind);
int Udisk_Close();
int Udisk_CopyTo(const char* source, const char* name);
int Udisk_CopyFrom(const char* name, const char* target);
const char* Udisk_CopyErrorText(int code);
