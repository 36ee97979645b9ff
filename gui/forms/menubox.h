// The menu box: a menu list or grid living as one widget inside an ordinary form
// (search dialogs: an input above a box refilled on every key).
#pragma once

#include <stdint.h>

#include "menu.h"
#include "menuitem.h"
#include "widget.h"

// The box joins three parts: its own chain holds the entries, gxMenuList keeps the geometry and
// the selection, and the widget's scroll words hold the position. After a refill, Reset must run
// to drop the old selection and measure the new entries.
class gxMenuBox : public gxWidget {
public:
    // The type and the options are given once; there is no method here to change them later.
    gxMenuBox(short x, short y, unsigned short w, unsigned short h, unsigned char type, unsigned short options);
    ~gxMenuBox() override;

    _GX_TypeObject GetType() override; // GX_TYPE_MENUBOX
    void Reset() override;
    int IsAnimate() override;
    int DrawItem(gxFrameBuffer* fb, gxViewPort* vp) override;
    int HandleEvent(gxEvent* event) override;

    // A negative result means that no entry was added.
    virtual int AddItem(const char* text, gxImage* image, unsigned char code);
    virtual int AddItemExt(MENU_ITEM_EXT* ext, gxImage* image);
    virtual int AddItemExt(MENU_ITEM_EXT* ext, gxImage* image, unsigned short font);
    // A non-null name is given to the new entry through SetName.
    virtual int AddItemExt(MENU_ITEM_EXT* ext, gxImage* image, unsigned short font, const char* name);
    // The insert methods differ from the add methods only in calling the chain's Insert instead of
    // Add.
    virtual int InsertItem(const char* text, gxImage* image, unsigned char code);
    virtual int InsertItemExt(MENU_ITEM_EXT* ext, gxImage* image);
    virtual int InsertItemExt(MENU_ITEM_EXT* ext, gxImage* image, unsigned short font);
    virtual int InsertItemExt(MENU_ITEM_EXT* ext, gxImage* image, unsigned short font, const char* name);
    virtual void SelectOnReset(unsigned short index);
    // Follow it with the new entries and a Reset, as the old entry number stays selected
    // meanwhile.
    virtual void Clear();
    virtual void SetItemsTransparency(unsigned char on);
    virtual void SetItemsBorder(unsigned char on);
    virtual void SetItemsActiveTransparency(unsigned char on);
    virtual void SetItemsActiveBorder(unsigned char on);
    virtual void SetItemsActiveColor(unsigned long front, unsigned long back);
    virtual void SetItemsPassiveColor(unsigned long front, unsigned long back);
    virtual void SetAccelFont(unsigned short slot);
    virtual void SetRowDelta(unsigned short px);
    virtual void SetRowInterval(unsigned short px);
    virtual void SetColumnInterval(unsigned short px);
    // Has an effect on a grid only.
    virtual void SetColumns(unsigned short n);
    virtual void SetMaxLines(unsigned short n);
    // A zero code means no key for that move.
    virtual void SetControlCodes(unsigned char up, unsigned char down, unsigned char pageUp, unsigned char pageDown);
    // The row height of the list, not the number of a row.
    virtual unsigned short GetRow();
    virtual unsigned short GetRowDelta();
    virtual unsigned short GetRowInterval();
    virtual unsigned short GetColumnInterval();
    virtual unsigned short GetColumns();
    virtual unsigned short GetLines();
    // Counts from 1; 0 means that nothing is selected.
    virtual unsigned short GetSelected();
    virtual gxMenuItem* GetSelectedObject();
    virtual MENU_ITEM_EXT* GetSelectedExt();
    virtual unsigned short GetCount();

    // Plain members.
    int selectItem(unsigned short index);
    // A nonzero insert uses the chain's Insert. The other add methods only fill in defaults for
    // it.
    int addItemInternal(MENU_ITEM_EXT* ext, gxImage* image, unsigned short font, const char* name, int insert);
    short GetColumnWidth() { return list.columnWidth; }
    void SetPanelRows(bool on) { list.panelRows = on; }
    unsigned short GetOptions() { return options; }
    unsigned short GetAccelFont() { return (unsigned short)list.accelFont; }
    gxChain* GetEntries() { return entries; }

private:
    // The index counts from 1, as in selectItem.
    gxMenuItem* entryAt(unsigned short index) { return gxMenuList::entryAt(entries, index); }
    void layout(int fontHeight, int imageHeight);
    int kineticStep(short direction);
    // Passes the selected entry's record and the result so far to gxMenuChoose.
    int choose(int result);
    // The selection after an arrow move; result is kept when the move does not apply.
    int moveSelection(gxMenuMove move, int result);
    // AddItem and InsertItem: a record made from the text and the code.
    int addText(const char* text, gxImage* image, unsigned char code, int insert);

    gxMenuList list;
    uint16_t options;
    // Owned by the box from constructor to destructor.
    gxChain* entries;
};
