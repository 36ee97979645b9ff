// The toolkit's object model: the polymorphic root gxObject, drawn objects
// (gxViewObject), objects that hold drawn children (gxViewContainerObject), the
// singly linked list gxChain, and the clip-and-translate record gxViewPort.
//
// The order of virtual operations is part of the interface: the application
// calls many of them through the table. A subclass keeps its base's order and
// appends its own operations behind the last one of its base (GetClientHeight
// for containers, IsInside for other view objects, GetSize for other objects).
// Getters are deliberately non-const so that overrides keep one signature.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

// Kind of a view object, as GetType() reports it; the colour tables are indexed by it.
enum _GX_TypeObject {
    GX_TYPE_FRAMEBUFFER = 0,
    GX_TYPE_STATUSLINE = 1,
    GX_TYPE_FORM = 2,
    GX_TYPE_MENU = 3,
    GX_TYPE_MULTIFORM = 4,
    GX_TYPE_PANEL = 5,
    GX_TYPE_MULTIPANEL = 6,
    GX_TYPE_VKEYBOARD = 7,
    GX_TYPE_WIDGET = 10,
    GX_TYPE_MENUITEM = 11,
    GX_TYPE_STATIC = 12,
    GX_TYPE_BUTTON = 13,
    GX_TYPE_INPUT = 14,
    GX_TYPE_PATTERNINPUT = 15,
    GX_TYPE_SIGNBOX = 16,
    GX_TYPE_CHECKBOX = 17,
    GX_TYPE_RADIO = 18,
    GX_TYPE_MULTILINE = 19,
    GX_TYPE_PROGRESSBAR = 20,
    GX_TYPE_MENUBOX = 21,
    GX_TYPE_IPINPUT = 22,
    GX_TYPE_STATUSOBJECT = 30,
    GX_TYPE_TEXTOBJECT = 31,
    GX_TYPE_IMAGESOBJECT = 32,
    GX_TYPE_PROGRESSOBJECT = 33,
    GX_TYPE_CLOCK = 34,
    GX_TYPE_BATLEVEL = 35,
    GX_TYPE_NETLEVEL = 36,
};

class gxViewContainerObject;
struct gxViewPort;

class gxObject {
public:
    virtual ~gxObject();
    virtual const char* GetName();     // null here; view objects: their name
    virtual const char* GetFileName(); // null here; images: the file they came from
    virtual unsigned int GetSize();    // memory estimate in bytes (image cache)
};

class gxViewObject : public gxObject {
public:
    gxViewObject(short x, short y, unsigned short w, unsigned short h);
    ~gxViewObject() override;

    const char* GetName() override;
    unsigned int GetSize() override;

    virtual _GX_TypeObject GetType() = 0;
    virtual unsigned short GetWidth();
    virtual unsigned short GetHeight();
    virtual short GetX();
    virtual short GetY();
    virtual void SetName(const char* text);
    virtual void SetParent(gxViewContainerObject* p);
    virtual gxViewContainerObject* GetParent();
    // (x, y, width, height), translation 0; containers add their correction.
    virtual void SetViewPort(gxViewPort* vp);
    // 1 when the point (parent's child coordinates) lies in the object.
    virtual int IsInside(short px, short py);

protected:
    short x;
    short y;
    unsigned short width;
    unsigned short height;
    gxViewContainerObject* parent; // back reference, not owned
    char* name;                    // owned copy or null
};

class gxChain;

class gxViewContainerObject : public gxViewObject {
public:
    gxViewContainerObject(short x, short y, unsigned short w, unsigned short h);
    // Subclass parts first (their destructors), then the children in list order, then the name.
    ~gxViewContainerObject() override;

    unsigned int GetSize() override;
    void SetViewPort(gxViewPort* vp) override;
    int IsInside(short px, short py) override;

    virtual int Add(gxViewObject* child);    // index, -2 null child or no memory
    virtual int Insert(gxViewObject* child); // 0, -2
    virtual int Del(gxViewObject* child);    // 0, -1 not a child, -2 null
    virtual gxViewObject* GetByName(const char* text);
    virtual void Clear();
    virtual gxViewObject* GetFirst();
    virtual gxViewObject* GetNext(gxViewObject* child);
    virtual unsigned short GetCount();
    virtual void SetCorrection(short dx, short dy);
    // Screen point -> this container's child coordinates; 1 when inside every
    // client area from the root down.
    virtual int ConvertPoint(short& px, short& py);
    // Translates and clips a child's view port up to the root.
    virtual void GetViewPort(gxViewPort* vp);
    virtual unsigned short GetClientWidth();
    virtual unsigned short GetClientHeight();

    // Plain accessors (not in the table).
    short GetClientX() const { return clientX; }
    short GetClientY() const { return clientY; }
    short GetCorrectionX() const { return dx; }
    short GetCorrectionY() const { return dy; }
    gxChain* GetChildren() const { return children; }
    // Moves the children up by `up` pixels inside the client area, which keeps its
    // place (and clips them): a form keeps its title in sight while its lower
    // widgets rise above the on-screen keyboard.
    void SetContentScroll(short up) { scrollY = up; }
    short GetContentScroll() const { return scrollY; }

protected:
    short dx; // correction
    short dy;
    short clientX;
    short clientY;
    unsigned short clientWidth;
    unsigned short clientHeight;
    gxChain* children; // owned; null only when it could not be allocated
    short scrollY = 0; // SetContentScroll

private:
    // Add and Insert: puts the child into the list and makes this its parent.
    int link(gxViewObject* child, int (gxChain::*put)(gxObject*));
};

// Singly linked list of object pointers. It owns its nodes; Del and Clear
// (and the destructor) also delete the elements, Unlink does not.
//
// A long list (a route sheet of thousands of orders in a menu) also keeps a
// position index, built on the first lookup that needs it and dropped by Insert,
// Unlink, Del and Clear (Add extends it), so that stepping through the list by
// number or by GetNext costs the same at the end as at the head.
struct gxChainNode {
    gxObject* item;
    gxChainNode* next;
};

class gxChain {
public:
    gxChain();
    ~gxChain(); // Clear()
    gxChain(const gxChain&) = delete;
    gxChain& operator=(const gxChain&) = delete;

    gxObject* GetFirst();
    gxObject* GetNext(gxObject* item);
    unsigned short GetNumOf(gxObject* item); // 0xFFFF when absent
    gxObject* GetByNum(unsigned short n);
    gxObject* GetByName(const char* text);
    int Add(gxObject* item);    // index of the new element, -2 no memory
    int Insert(gxObject* item); // 0, -2
    int Del(gxObject* item);    // 0, -1
    int Unlink(gxObject* item); // 0, -1
    void Clear();
    unsigned short GetCount();
    unsigned int GetSize();

private:
    struct Index;
    // The index when the list is long enough to need one; null when it could
    // not be built (lookups then walk from the head).
    Index* index();
    void dropIndex();
    // The first node holding item and its position; null and 0xFFFF when absent.
    gxChainNode* find(gxObject* item, unsigned short& pos);

    gxChainNode* head;
    unsigned short count;
    gxChainNode* tail; // last node, null when empty
    // Owned; null until built or after a change. Lookups may come from the UI
    // thread and the program's thread at once, as they could walk the list at
    // once: the first to build the index publishes it, the other's copy is dropped.
    std::atomic<Index*> positions;
};

// Clip rectangle (screen pixels) and the translation from an object's own
// coordinates to the screen. A null port stands for the main view port: the
// whole screen of the UI manager.
struct gxViewPort {
    short x;
    short y;
    unsigned short w;
    unsigned short h;
    short dx;
    short dy;

    static void GetMainViewPort(short& x, short& y, unsigned short& w, unsigned short& h, short& dx,
                                short& dy);
    // Translates a rectangle to the screen and clips it; w or h 0: nothing visible.
    static void Recalculate(gxViewPort* vp, short& x, short& y, unsigned short& w, unsigned short& h);
    // The same, moving the source offset by what is cut at the left and top.
    static void Recalculate(gxViewPort* vp, unsigned short& srcX, unsigned short& srcY, short& x,
                            short& y, unsigned short& w, unsigned short& h);
    // Translates a line and clips it when it is vertical or horizontal; a line
    // wholly outside comes back as a single point.
    static void RecalculateLine(gxViewPort* vp, short& x1, short& y1, short& x2, short& y2);
    static bool IsExist(gxViewPort* vp);
};
