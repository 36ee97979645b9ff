// The goods catalogue goodlist.xml: the goods and services the agent may add to
// an order or sell in a free cheque, reached through its menu hierarchy, a search
// by article, or a scanned barcode, marking code or weight barcode; and the dialog
// that turns a chosen catalogue item into a new order line.
#pragma once

#include <mxml.h>
#include <stddef.h>
#include <stdint.h>

class gxUI;
class gxMenu;
class gxMenuBox;
struct gxEvent;

#define GOODLIST_FILE "/data/app/MAINAPP/data/goodlist.xml"

// The weight-barcode rule; in force only when both lengths are non-zero.
struct WeightCodeRule {
    uint16_t cmpOffset, cmpLength;
    uint16_t weightOffset, weightLength, weightDecimals;
};

// 0 when the root element was found, -1 otherwise (no file, no 'goodlist').
int GoodList_Load();
void GoodList_Free();
int GoodList_ScannerEnabled();
// The loaded root element, or null.
mxml_node_t* GoodList_Root();
const WeightCodeRule* GoodList_WeightRule();

// The first 'item' at or below element (the root for null) that matches the
// scanned code, or null. For a weight barcode the weight read from the code goes
// to weight (when given, weightSize bytes) and the catalogue item stays unchanged;
// otherwise weight is emptied.
mxml_node_t* GoodList_Find(mxml_node_t* element, const char* code, char* weight = nullptr, size_t weightSize = 0);
// Copies the catalogue item onto the new line; 1, or 0 when it is no 'item'.
int GoodList_CopyItem(mxml_node_t* item, mxml_node_t* line, int* service, int* mark, int* weighted);
// The catalogue quantity (the minimum) of the last item copied by the menus, or "".
const char* GoodList_LastMinimum();

// 1 chosen and copied, -1 left, 0 no catalogue.
int GoodList_Menu(gxUI* ui, mxml_node_t* line, int* service, int* mark, int* weighted);
// 1 chosen and copied, -1 left or the dialog was not built, 0 no catalogue.
int GoodList_SearchDialog(gxUI* ui, mxml_node_t* line, int* service, int* mark, int* weighted);
int GoodList_AddMenuRow(gxMenu* menu, mxml_node_t* element, unsigned short font);
int GoodList_AddSearchRow(gxMenuBox* box, mxml_node_t* item, unsigned short font);
// The rows added.
int GoodList_FillSearch(mxml_node_t* element, gxMenuBox* box, const char* attribute, const char* fallback,
                        const char* prefix, unsigned short font);
int GoodList_MenuKey(gxEvent* event, intptr_t form);
int GoodList_SearchKey(gxEvent* event, intptr_t form);

// Adds a catalogue line to the order: 1 added, -1 cancelled (catalogue or dialog)
// or the dialog was not built, 0 no catalogue or no memory.
int OrderView_AddGood(gxUI* ui, mxml_node_t* order);
