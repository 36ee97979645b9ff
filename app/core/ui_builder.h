// Top-level screen objects from template elements: forms and child forms with
// their header and controls, menus with their items, the attributes forms, menus
// and menu boxes share, the two on-screen keyboards, and the pairing of a form's
// widgets with an XML element by name.
#pragma once

#include <mxml.h>

class gxForm;
class gxMenu;
class gxStatusLine;
class gxViewObject;
class gxWidget;

// FORM or CHILDFORM: a child form at "frame", else a full-screen form; null for null.
gxForm* Ui_BuildForm(mxml_node_t* e);
// MENU: a menu of style "type" with its items; null for null.
gxMenu* Ui_BuildMenu(mxml_node_t* e);
// Adds an ITEM to a menu (type 3) or menu box (type 21); ownerType is the
// owner's style, which chooses the default font.
void Ui_AddMenuItem(gxViewObject* owner, unsigned ownerType, mxml_node_t* item);
void Ui_ApplyFormAttrs(gxForm* form, mxml_node_t* e, unsigned char resize);
void Ui_ApplyListAttrs(gxViewObject* list, mxml_node_t* e);
void Ui_AttachLatinKeyboard(gxForm* form);
void Ui_AttachRussianKeyboard(gxForm* form);

// For each child element, the widget of that name gets the element's children.
void Ui_ApplyByName(gxForm* form, mxml_node_t* e);
void Ui_StatusLineApplyByName(gxStatusLine* line, mxml_node_t* e);
// The form's state as child elements of e (a menu's choice, else each named
// widget's value), and one widget's value.
void Ui_SaveForm(gxForm* form, mxml_node_t* e);
void Ui_SaveWidget(gxWidget* widget, mxml_node_t* e);
