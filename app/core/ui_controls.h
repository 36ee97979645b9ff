// The template vocabulary below the form: controls with their common attributes
// and children, images (file, Base64 data, built-in icons), and the status line
// with its status objects. Each builder returns a new object for its caller's
// container, or null when the element cannot be built (no "frame", no image).
#pragma once

#include <mxml.h>
#include <stddef.h>

class gxBox;
class gxForm;
class gxImage;
class gxStatusLine;
class gxStatusObject;
class gxViewObject;
class gxWidget;

gxWidget* Ui_BuildStatic(mxml_node_t* e, unsigned char resize);
// form: where "slave" is looked up (the slave must come before the button).
gxWidget* Ui_BuildButton(mxml_node_t* e, unsigned char resize, gxForm* form);
gxWidget* Ui_BuildInput(mxml_node_t* e, unsigned char resize);
gxWidget* Ui_BuildIpInput(mxml_node_t* e, unsigned char resize);
gxWidget* Ui_BuildPatternInput(mxml_node_t* e, unsigned char resize);
gxWidget* Ui_BuildMultiLine(mxml_node_t* e, unsigned char resize);
gxWidget* Ui_BuildMenuBox(mxml_node_t* e, unsigned char resize);
gxWidget* Ui_BuildCheckBox(mxml_node_t* e, unsigned char resize);
gxWidget* Ui_BuildRadio(mxml_node_t* e, unsigned char resize);
// The control of a control element (STATIC ... RADIO), or null for other names.
gxWidget* Ui_BuildControl(mxml_node_t* e, unsigned char resize, gxForm* form);

void Ui_ApplyWidgetAttrs(gxWidget* widget, mxml_node_t* e);
void Ui_ApplyWidgetChildren(gxWidget* widget, mxml_node_t* e);
void Ui_AddBoxItem(gxBox* box, mxml_node_t* item);

gxImage* Ui_BuildImage(mxml_node_t* e);

gxStatusLine* Ui_BuildStatusLine(mxml_node_t* e);
gxStatusObject* Ui_BuildClock(mxml_node_t* e);
gxStatusObject* Ui_BuildTextObject(mxml_node_t* e);
gxStatusObject* Ui_BuildImagesObject(mxml_node_t* e);
gxStatusObject* Ui_BuildProgressObject(mxml_node_t* e);
gxStatusObject* Ui_BuildBatLevel(mxml_node_t* e);
gxStatusObject* Ui_BuildNetLevel(mxml_node_t* e);
void Ui_ApplyStatusAttrs(gxStatusObject* object, mxml_node_t* e);
void Ui_ApplyStatusChildren(gxStatusObject* object, mxml_node_t* e);

// RFC 4648 Base64 (standard alphabet; every other character skipped) into out,
// at most size bytes; the count written. At most 65535 characters are read.
size_t Xml_Base64Decode(const char* text, unsigned char* out, size_t size);
