// The main menu walker and the dispatchers of the menu functions its leaves name.
#pragma once

#include <mxml.h>
#include <stdint.h>

class gxMenu;

class gxUI;

// Finds the menu description and walks it for ever; returns (-1) only when there
// is none, after saying so.
int Menu_Main(gxUI* ui);
// The root node of the menu: the settings' section "menu", else the first element
// "MAIN", "main" or "menu" under the menu file's declaration. A file that cannot
// be opened or is not well-formed is reported; a loaded file is handed back in
// *file (the caller frees it) and stays loaded while its nodes are used. Null
// when there is no menu; "no menu" itself is left to the caller.
mxml_node_t* Menu_FindRoot(gxUI* ui, mxml_node_t** file);
// Shows node's menu (or runs its leaf functions), asking for a login when the
// user lacks the node's rights; the inherited mask is the one a protected node
// above passed down (0: none, and leaving the node logs the user out).
// The menu of a node's named MENU children (entries the user's rights hide are left
// out when showmode has bit 1); null for a leaf. The caller owns it.
gxMenu* Menu_Build(mxml_node_t* node, int type, unsigned showmode, const char* imageName);
int Menu_Walk(gxUI* ui, mxml_node_t* parent, mxml_node_t* node, uint16_t inherited);
// Node items: attribute, else the text of the first child element of the upper-
// or lower-case name. Null (0) for a null node or when absent.
const char* Menu_GetName(mxml_node_t* node);
const char* Menu_GetImage(mxml_node_t* node);
uint16_t Menu_GetLogin(mxml_node_t* node);

// Run the menu function of that name (compared case-sensitively); names the first
// dispatcher does not know go to the second, which reports those neither knows.
// Nothing happens without a UI.
void Menu_CallFunction(gxUI* ui, const char* name);
void Menu_CallFunction2(gxUI* ui, const char* name);
