// Flat functions over panels, multi-panels and multi-forms. A null object does
// nothing and returns the value noted.
#pragma once

#include "panel.h"

extern "C" {
gxPanel* gxPanel_Create(short x, short y, unsigned short w, unsigned short h, unsigned short options);
void gxPanel_Reset(gxPanel* panel);
void gxPanel_Hide(gxPanel* panel);
void gxPanel_Open(gxPanel* panel);
int gxPanel_Add(gxPanel* panel, gxViewObject* child); // -1 for nulls
void gxPanel_SetCommandCode(gxPanel* panel, unsigned int hide, unsigned int open);

gxMultiPanel* gxMultiPanel_Create(void);
void gxMultiPanel_Reset(gxMultiPanel* multiPanel);
int gxMultiPanel_Add(gxMultiPanel* multiPanel, gxViewObject* child); // -1 for nulls
void gxMultiPanel_SetMainForm(gxMultiPanel* multiPanel, gxForm* form);

gxMultiForm* gxMultiForm_Create(void);
void gxMultiForm_Reset(gxMultiForm* multiForm);
int gxMultiForm_Add(gxMultiForm* multiForm, gxViewObject* child); // -1 for nulls
}
