// The controller's firmware update and its transfer to the controller.
#pragma once

#include <mxml.h>
#include <stddef.h>
#include <stdint.h>

class gxUI;
struct gxEvent;

// The menu function: administrators only (rights bits 4 to 15); the list URL of
// settings "fwupdate" "url" is kept after the dialog.
void FR_FW_Update(gxUI* ui);
// The update dialog: the result of the last attempt (-1 when none ran); url holds
// the URL last confirmed (at most 127 characters).
int KfnFw_Dialog(gxUI* ui, const char* title, char* url, unsigned urlSize);
// Key '0' of the dialog gives the form state 100.
int KfnFw_KeyCallback(gxEvent* event, intptr_t form);
// One attempt: list, choice, version check, download, question, transfer. 1 when
// the controller took the image, -1 or the transfer's result otherwise.
int KfnFw_Update(gxUI* ui, const char* url, int mode, char* report, unsigned reportSize);
// The firmware list of the URL (at most 4095 bytes), or null after a box.
mxml_node_t* KfnFw_FetchList(gxUI* ui, const char* url);
// Removes the items that do not fit the controller (type, "STM32" model, newer
// version) when a type is given; the item of a model, or the operator's choice.
mxml_node_t* KfnFw_SelectFirmware(gxUI* ui, mxml_node_t* list, const char* type, const char* model,
                                  const char* version);
// 1 when the item's version is newer than the current one (and sets the
// FFD-change flag when the major or the hundreds of the minor part differ).
int KfnFw_CheckVersion(gxUI* ui, mxml_node_t* item, const char* current);
// Downloads the item's image beside the list into update.bin (0600): its size when
// the file holds exactly the item's "size" bytes (and its "sha256", when given,
// matches), else 0.
int KfnFw_Download(gxUI* ui, const char* listUrl, const char* fileName, mxml_node_t* item);
// Characters 2-4 and 5-7 of a version text as numbers.
void KfnFw_ParseVersion(const char* version, unsigned* major, unsigned* minor);
const char* KfnFw_UpdateFilePath();

// Writes a firmware image into the controller; 1 when it was written. The
// transfer's report goes into the buffer. Power-management requests 2, 0, 4
// before and 3, 1, 5 after the transfer.
int KfnFw_Flash(gxUI* ui, const char* path, unsigned size, int mode, char* report, unsigned reportSize);
// The transfer itself (always from update.bin; name goes into the header block).
int KfnFw_Upload(gxUI* ui, const char* name, unsigned size, int mode, char* report, unsigned reportSize);
// CRC-16/XMODEM.
uint16_t KfnFw_Crc16(const unsigned char* data, unsigned length);
// The YMODEM blocks: header (133 bytes; -1 when name and size do not fit), data
// (1029 bytes, or 133 for 128 bytes or less), end (133 bytes). Their lengths.
int KfnFw_MakeHeaderBlock(unsigned char* block, const char* name, unsigned size);
int KfnFw_MakeDataBlock(unsigned char* block, unsigned number, const unsigned char* data, unsigned length);
int KfnFw_MakeEndBlock(unsigned char* block);
