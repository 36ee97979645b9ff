// Object model, view tree, lists and view ports.
#include "gxobject.h"

#include <memory>
#include <new>
#include <string.h>
#include <unordered_map>
#include <vector>

#include "gxui.h"

// ------------------------------------------------------------------ gxObject

gxObject::~gxObject() {}
const char* gxObject::GetName() { return nullptr; }
const char* gxObject::GetFileName() { return nullptr; }
unsigned int gxObject::GetSize() { return sizeof(gxObject); }

// ------------------------------------------------------------------ gxViewObject

gxViewObject::gxViewObject(short x_, short y_, unsigned short w, unsigned short h)
    : x(x_), y(y_), width(w), height(h), parent(nullptr), name(nullptr) {}

// The name is a private copy made by SetName, so it is freed here.
gxViewObject::~gxViewObject() { delete[] name; }

const char* gxViewObject::GetName() { return name; }
unsigned int gxViewObject::GetSize() { return sizeof(gxViewObject); }
unsigned short gxViewObject::GetWidth() { return width; }
unsigned short gxViewObject::GetHeight() { return height; }
short gxViewObject::GetX() { return x; }
short gxViewObject::GetY() { return y; }

// Keeps its own copy, so the caller may free text afterwards. The old copy is released before text
// is read, so text must not be the pointer GetName returned. Null, empty text or a failed
// allocation all leave the object unnamed.
void gxViewObject::SetName(const char* text) {
    delete[] name;
    name = nullptr;
    if (!text || !*text) return;
    size_t n = strlen(text) + 1;
    name = new (std::nothrow) char[n];
    if (name) memcpy(name, text, n);
}

// Records the back pointer alone; putting the object into the parent's list is the work of link.
void gxViewObject::SetParent(gxViewContainerObject* p) { parent = p; }
gxViewContainerObject* gxViewObject::GetParent() { return parent; }

// Starts a view port with the object's own rectangle and no offset. A container's GetViewPort then
// shifts and clips it on the way up through the parents.
void gxViewObject::SetViewPort(gxViewPort* vp) {
    if (!vp) return;
    vp->x = x;
    vp->y = y;
    vp->w = width;
    vp->h = height;
    vp->dx = 0;
    vp->dy = 0;
}

// The far edges are outside: with x = 10 and width = 5 the columns 10 to 14 count, 15 does not.
int gxViewObject::IsInside(short px, short py) {
    return (px >= x && px < x + (int)width && py >= y && py < y + (int)height) ? 1 : 0;
}

// ------------------------------------------------------------------ gxViewContainerObject

gxViewContainerObject::gxViewContainerObject(short x_, short y_, unsigned short w, unsigned short h)
    : gxViewObject(x_, y_, w, h), dx(0), dy(0), clientX(x_), clientY(y_), clientWidth(w),
      clientHeight(h), children(new (std::nothrow) gxChain) {}

// Deleting the list deletes each child still in it, so a child must come from new and must not be
// deleted by anyone else.
gxViewContainerObject::~gxViewContainerObject() { delete children; }

unsigned int gxViewContainerObject::GetSize() { return sizeof(gxViewContainerObject); }

// The base version copes with a null port itself, so the test is needed just before the two lines
// that follow it.
void gxViewContainerObject::SetViewPort(gxViewPort* vp) {
    gxViewObject::SetViewPort(vp);
    if (!vp) return;
    vp->x = (short)(x + dx); // the correction moves the container with all it holds
    vp->y = (short)(y + dy);
}

// Tests the client area, not the full rectangle. With x = 0, clientX = 2, dx = 10 and clientWidth
// = 100 the columns 12 to 111 are inside. Scrolling plays no part.
int gxViewContainerObject::IsInside(short px, short py) {
    int left = clientX - x + dx, top = clientY - y + dy;
    return (px >= left && px < left + (int)clientWidth && py >= top && py < top + (int)clientHeight)
               ? 1
               : 0;
}

// Shared body of Add and Insert; put selects which end of the list the child joins. -2 means a
// null child, a list that could not be allocated in the constructor, or a node that could not be
// allocated.
int gxViewContainerObject::link(gxViewObject* child, int (gxChain::*put)(gxObject*)) {
    if (!child || !children) return -2;
    int r = (children->*put)(child);
    if (r >= 0) child->SetParent(this); // a child the list refused stays the caller's
    return r;
}

int gxViewContainerObject::Add(gxViewObject* child) { return link(child, &gxChain::Add); }
int gxViewContainerObject::Insert(gxViewObject* child) { return link(child, &gxChain::Insert); }

// Unlinks and also deletes the child, so the pointer is dead after a 0. -2 is a null child, -1 a
// child that is not in the list.
int gxViewContainerObject::Del(gxViewObject* child) {
    if (!child) return -2;
    if (!children) return -1;
    return children->Del(child);
}

// The cast relies on the list holding view objects alone, as link puts in.
gxViewObject* gxViewContainerObject::GetByName(const char* text) {
    if (!children) return nullptr;
    return static_cast<gxViewObject*>(children->GetByName(text));
}

void gxViewContainerObject::Clear() {
    if (children) children->Clear();
}

gxViewObject* gxViewContainerObject::GetFirst() {
    return children ? static_cast<gxViewObject*>(children->GetFirst()) : nullptr;
}

// Null both after the last child and for a child that is not in the list. The child is looked up
// again on each call, so do not delete it before asking for its successor.
gxViewObject* gxViewContainerObject::GetNext(gxViewObject* child) {
    if (!children || !child) return nullptr;
    return static_cast<gxViewObject*>(children->GetNext(child));
}

unsigned short gxViewContainerObject::GetCount() { return children ? children->GetCount() : 0; }

// Replaces the previous correction; it does not add to it.
void gxViewContainerObject::SetCorrection(short dx_, short dy_) {
    dx = dx_;
    dy = dy_;
}

// Turns a point into this container's client coordinates, undoing the shift GetViewPort applies.
// The parent converts first, and IsInside must run before px and py change. The conversion is done
// even for a point outside. With y = 0, clientY = 20, dy = 0 and scrollY = 30, py = 25 becomes 35.
int gxViewContainerObject::ConvertPoint(short& px, short& py) {
    int inside = 1;
    if (parent) inside = parent->ConvertPoint(px, py);
    int r = IsInside(px, py);
    px = (short)(px + x - clientX - dx);
    py = (short)(py + y - clientY - dy + scrollY);
    return (r && inside) ? 1 : 0;
}

// Clips [pos, pos + len) to [lo, lo + span): the one-axis step of GetViewPort.
static void clipAxis(int& pos, int& len, int lo, int span) {
    // Low edge: with lo = 10, pos = 4 and len = 10 six units go, leaving pos = 10 and len = 4. A
    // span ending at or before lo becomes empty.
    if (pos < lo) {
        if (lo < pos + len) {
            len -= lo - pos;
            pos = lo;
        } else {
            len = 0;
        }
    }
    int hi = lo + span;
    // High edge: with hi = 30, pos = 25 and len = 10 the length becomes 5. The test for pos beyond
    // hi keeps the length from going negative, which the caller's cast to unsigned short would
    // turn into a huge one.
    if (hi < pos + len) len = (hi < pos) ? 0 : hi - pos;
}

// Carries a child's port one level up: shift, clip to the client area, then let the parent do the
// same. The offsets grow even when the port is empty.
void gxViewContainerObject::GetViewPort(gxViewPort* vp) {
    if (!vp) return;
    vp->dx = (short)(vp->dx + clientX - x + dx);
    vp->dy = (short)(vp->dy + clientY - y + dy - scrollY);
    // An empty port stays empty and skips the clipping. Example: vp->y = 50, vp->h = 20, y = 0,
    // clientY = 20, clientHeight = 100 and scrollY = 60 give py = 10, which is cut to y = 20 with
    // height 10.
    if (vp->w != 0 && vp->h != 0) {
        int px = vp->x + clientX - x, py = vp->y - scrollY + clientY - y;
        int pw = vp->w, ph = vp->h;
        clipAxis(px, pw, clientX, clientWidth);
        clipAxis(py, ph, clientY, clientHeight);
        // The correction is added after clipping because the client rectangle is stored without
        // it.
        vp->x = (short)(px + dx);
        vp->y = (short)(py + dy);
        vp->w = (unsigned short)pw;
        vp->h = (unsigned short)ph;
    }
    if (parent) parent->GetViewPort(vp);
}

unsigned short gxViewContainerObject::GetClientWidth() { return clientWidth; }
unsigned short gxViewContainerObject::GetClientHeight() { return clientHeight; }

// ------------------------------------------------------------------ gxChain

namespace {

// Lists shorter than this, and positions below it, are walked: a few nodes cost
// less than building an index.
const unsigned short kIndexFrom = 32;

} // namespace

// Lookup table over the nodes, which it points to but does not own. It is right only while no node
// is removed and no position shifts.
struct gxChain::Index {
    std::vector<gxChainNode*> nodes;                      // by position
    std::unordered_map<gxObject*, unsigned short> first;  // position of the first node holding each element

    void append(gxChainNode* n) {
        // Must come before push_back, while nodes.size() is still the position of the new node.
        first.emplace(n->item, (unsigned short)nodes.size()); // a repeated element keeps its first position
        nodes.push_back(n);
    }
};

gxChain::gxChain() : head(nullptr), count(0), tail(nullptr), positions(nullptr) {}
gxChain::~gxChain() { Clear(); }

// Empties the pointer and frees what it held; harmless when there is no index. Whatever shifts or
// removes nodes has to call it. Since it frees the index, changing the list must not overlap a
// lookup.
void gxChain::dropIndex() { delete positions.exchange(nullptr); }

// Returns the index, building it on first need; null for a list below 32 elements or when memory
// runs out, so callers need a walk as fallback.
gxChain::Index* gxChain::index() {
    Index* built = positions.load(std::memory_order_acquire);
    if (built || count < kIndexFrom) return built;
    std::unique_ptr<Index> ix;
    try {
        ix.reset(new Index);
        ix->nodes.reserve(count);
        ix->first.reserve(count);
        for (gxChainNode* n = head; n; n = n->next) ix->append(n);
    } catch (const std::bad_alloc&) {
        return nullptr; // lookups walk
    }
    // Several readers may build at once, but one gets published. On losing, the exchange loads the
    // winner's pointer into built, and unique_ptr frees the local copy.
    if (!positions.compare_exchange_strong(built, ix.get(), std::memory_order_acq_rel)) return built;
    return ix.release();
}

// Finds the first node holding item and its position; null and 0xFFFF when there is none. The
// first 32 nodes are walked, and the index is asked just for what lies beyond.
gxChainNode* gxChain::find(gxObject* item, unsigned short& pos) {
    unsigned short i = 0;
    gxChainNode* n = head;
    for (; n && i < kIndexFrom; n = n->next, ++i) {
        if (n->item == item) {
            pos = i;
            return n;
        }
    }
    if (n) {
        if (Index* ix = index()) {
            auto it = ix->first.find(item);
            // The index covers the whole list, so an absent element is final: clearing n skips the
            // walk below.
            if (it == ix->first.end()) n = nullptr;
            else return ix->nodes[pos = it->second];
        }
        // Without an index the walk goes on from position 32, where the first loop stopped.
        for (; n; n = n->next, ++i) {
            if (n->item == item) {
                pos = i;
                return n;
            }
        }
    }
    pos = 0xFFFF;
    return nullptr;
}

gxObject* gxChain::GetFirst() { return head ? head->item : nullptr; }

gxObject* gxChain::GetNext(gxObject* item) {
    unsigned short pos;
    gxChainNode* n = find(item, pos);
    return n && n->next ? n->next->item : nullptr;
}

unsigned short gxChain::GetNumOf(gxObject* item) {
    unsigned short pos;
    find(item, pos);
    return pos;
}

// Positions below 32 are walked; from 32 on the index answers directly, with the walk as fallback.
gxObject* gxChain::GetByNum(unsigned short num) {
    if (num >= count) return nullptr;
    if (num >= kIndexFrom)
        if (Index* ix = index()) return ix->nodes[num]->item;
    gxChainNode* n = head;
    for (unsigned short i = 0; n && i < num; ++i) n = n->next;
    return n ? n->item : nullptr;
}

// Walks the whole list, since the index is keyed by pointer, not by name. Unnamed elements are
// skipped and the first exact, case-sensitive match wins.
gxObject* gxChain::GetByName(const char* text) {
    if (!text) return nullptr;
    for (gxChainNode* n = head; n; n = n->next) {
        if (!n->item) continue;
        const char* nm = n->item->GetName();
        if (nm && strcmp(nm, text) == 0) return n->item;
    }
    return nullptr;
}

// Appends and returns the new element's position, or -2 with the list unchanged. The same element
// may be added twice; nothing checks for it.
int gxChain::Add(gxObject* item) {
    gxChainNode* node = new (std::nothrow) gxChainNode{item, nullptr};
    if (!node) return -2;
    if (tail)
        tail->next = node;
    else
        head = node;
    tail = node;
    // Appending moves no position, so an existing index is extended. If that fails it may be half
    // updated and is dropped; the list itself is already complete.
    if (Index* ix = positions.load()) {
        try {
            ix->append(node);
        } catch (const std::bad_alloc&) {
            dropIndex();
        }
    }
    return count++;
}

int gxChain::Insert(gxObject* item) {
    gxChainNode* node = new (std::nothrow) gxChainNode{item, head};
    if (!node) return -2;
    head = node;
    // In an empty list the new head is also the tail, which the next Add links to.
    if (!tail) tail = node;
    ++count;
    dropIndex(); // every position moved
    return 0;
}

// Takes out the first node holding item without deleting the element, which then belongs to the
// caller. Removing the last node moves tail back to its predecessor, or to null.
int gxChain::Unlink(gxObject* item) {
    gxChainNode* prev = nullptr;
    for (gxChainNode* n = head; n; prev = n, n = n->next) {
        if (n->item == item) {
            (prev ? prev->next : head) = n->next;
            if (tail == n) tail = prev;
            delete n;
            --count;
            dropIndex();
            return 0;
        }
    }
    return -1;
}

// Deletes the element after unlinking it, so its destructor no longer finds that node in the list.
int gxChain::Del(gxObject* item) {
    if (Unlink(item) != 0) return -1;
    delete item;
    return 0;
}

void gxChain::Clear() {
    // The index points at nodes that are about to be deleted, so it has to go first.
    dropIndex();
    // Unhook each node before deleting its element, so an element whose
    // destructor looks at the list never sees a deleted one.
    while (head) {
        gxChainNode* n = head;
        head = n->next;
        // tail and count are kept right at each step, as an element's destructor may use the list
        // while it is being emptied.
        if (!head) tail = nullptr;
        --count;
        gxObject* item = n->item;
        delete n;
        delete item;
        dropIndex(); // a destructor that looked the list up may have built one
    }
    tail = nullptr;
    count = 0;
}

unsigned short gxChain::GetCount() { return count; }

// Adds the list object, its nodes and what each element reports; the index is not counted.
unsigned int gxChain::GetSize() {
    unsigned int size = sizeof *this;
    for (gxChainNode* n = head; n; n = n->next)
        size += (n->item ? n->item->GetSize() : 0) + sizeof(gxChainNode);
    return size;
}

// ------------------------------------------------------------------ gxViewPort

void gxViewPort::GetMainViewPort(short& x, short& y, unsigned short& w, unsigned short& h, short& dx,
                                 short& dy) {
    // The main port is the whole screen with no offset.
    x = y = dx = dy = 0;
    w = gxUI::GetWidth();
    h = gxUI::GetHeight();
}

// Reads a null port as the whole screen. Widening to int keeps the sums made by the callers from
// overflowing 16 bits.
static void portValues(gxViewPort* vp, int& X, int& Y, int& W, int& H, int& DX, int& DY) {
    if (vp) {
        X = vp->x, Y = vp->y, W = vp->w, H = vp->h, DX = vp->dx, DY = vp->dy;
    } else {
        short sx, sy, sdx, sdy;
        unsigned short sw, sh;
        gxViewPort::GetMainViewPort(sx, sy, sw, sh, sdx, sdy);
        X = sx, Y = sy, W = sw, H = sh, DX = sdx, DY = sdy;
    }
}

// One axis of Recalculate; returns the amount cut at the low edge.
static int clipSpan(int& pos, int& len, int lo, int span) {
    int cut = 0;
    // With lo = 10, span = 20, pos = 4 and len = 10 the cut is 6, leaving pos = 10 and len = 4.
    // Without overlap the length is 0, while pos and the cut of 0 stay as they were.
    if (pos < lo + span && lo < pos + len) {
        if (pos < lo) {
            cut = lo - pos;
            len -= cut;
            pos = lo;
        }
        if (lo + span < pos + len) len = lo + span - pos;
    } else {
        len = 0;
    }
    return cut;
}

// Shifts the rectangle by the port's offset, then clips it to the port. The source position moves
// on by what was cut at the left and top, so the remaining pixels still match: x = 4 against a
// port starting at 10 gives x = 10 and srcX + 6.
void gxViewPort::Recalculate(gxViewPort* vp, unsigned short& srcX, unsigned short& srcY, short& x,
                             short& y, unsigned short& w, unsigned short& h) {
    int X, Y, W, H, DX, DY;
    portValues(vp, X, Y, W, H, DX, DY);
    // An empty port just zeroes the size; position and source stay untouched.
    if (W == 0 || H == 0) {
        w = h = 0;
        return;
    }
    int px = x + DX, py = y + DY, pw = w, ph = h;
    int cx = clipSpan(px, pw, X, W);
    int cy = clipSpan(py, ph, Y, H);
    x = (short)px;
    y = (short)py;
    w = (unsigned short)pw;
    h = (unsigned short)ph;
    srcX = (unsigned short)(srcX + cx);
    srcY = (unsigned short)(srcY + cy);
}

// For callers without a source image: the source shift goes into two locals and is dropped.
void gxViewPort::Recalculate(gxViewPort* vp, short& x, short& y, unsigned short& w, unsigned short& h) {
    unsigned short sx = 0, sy = 0;
    Recalculate(vp, sx, sy, x, y, w, h);
}

// Clips a straight line at cross position c, running from a1 to a2, to the
// span [lo, lo + len) of its own axis and [clo, clo + clen) across it. A line
// wholly outside becomes the single point a2, which the line primitive skips.
static void clipStraight(int c, int& a1, int& a2, int clo, int clen, int lo, int len) {
    if (c < clo || c >= clo + clen || (a1 < lo && a2 < lo) || (a1 >= lo + len && a2 >= lo + len)) {
        a1 = a2;
        return;
    }
    // The ends may come in either order, so both are held to both limits. The last position inside
    // is lo + len - 1: with lo = 10 and len = 20 a line from 5 to 40 becomes 10 to 29.
    if (a1 < lo) a1 = lo;
    if (a2 < lo) a2 = lo;
    if (a1 >= lo + len) a1 = lo + len - 1;
    if (a2 >= lo + len) a2 = lo + len - 1;
}

// Clips vertical and horizontal lines; a slanted line is just shifted by the port's offset and
// keeps its full length.
void gxViewPort::RecalculateLine(gxViewPort* vp, short& x1, short& y1, short& x2, short& y2) {
    int X, Y, W, H, DX, DY;
    portValues(vp, X, Y, W, H, DX, DY);
    int ax = x1 + DX, bx = x2 + DX, ay = y1 + DY, by = y2 + DY;
    if (ax == bx)
        clipStraight(ax, ay, by, X, W, Y, H);
    else if (ay == by)
        clipStraight(ay, ax, bx, Y, H, X, W);
    x1 = (short)ax;
    x2 = (short)bx;
    y1 = (short)ay;
    y2 = (short)by;
}

// A null port counts as existing because it stands for the whole screen.
bool gxViewPort::IsExist(gxViewPort* vp) { return !vp || (vp->w != 0 && vp->h != 0); }
