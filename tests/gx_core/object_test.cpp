// Object model: lists, containers, view-port composition and point conversion.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <thread>
#include <vector>

#include "framebuffer.h"
#include "gxfont.h"
#include "gxobject.h"
#include "vtable_slots.h"

namespace {

int g_deleted = 0;

class Leaf : public gxViewObject {
public:
    Leaf(short x = 0, short y = 0, unsigned short w = 1, unsigned short h = 1) : gxViewObject(x, y, w, h) {}
    ~Leaf() override { ++g_deleted; }
    _GX_TypeObject GetType() override { return GX_TYPE_WIDGET; }
};

class Box : public gxViewContainerObject {
public:
    Box(short x, short y, unsigned short w, unsigned short h) : gxViewContainerObject(x, y, w, h) {}
    _GX_TypeObject GetType() override { return GX_TYPE_FORM; }
    void SetClient(short cx, short cy, unsigned short cw, unsigned short ch) {
        clientX = cx, clientY = cy, clientWidth = cw, clientHeight = ch;
    }
};

Leaf* named(const char* n) {
    Leaf* l = new Leaf;
    l->SetName(n);
    return l;
}

} // namespace

TEST(GxChain, AddInsertLookupAndRemove) {
    g_deleted = 0;
    gxChain c;
    Leaf *a = named("a"), *b = named("b"), *b2 = named("b"), *anon = new Leaf, *z = named("z");
    EXPECT_EQ(0, c.Add(a));
    EXPECT_EQ(1, c.Add(b));
    EXPECT_EQ(2, c.Add(b2));
    EXPECT_EQ(3, c.Add(anon));
    EXPECT_EQ(0, c.Insert(z));
    EXPECT_EQ(5, c.GetCount());
    EXPECT_EQ(z, c.GetFirst());
    EXPECT_EQ(a, c.GetNext(z));
    EXPECT_EQ(nullptr, c.GetNext(anon)); // last
    Leaf stranger;
    EXPECT_EQ(nullptr, c.GetNext(&stranger));
    EXPECT_EQ(2, c.GetNumOf(b));
    EXPECT_EQ(0xFFFF, c.GetNumOf(&stranger));
    EXPECT_EQ(anon, c.GetByNum(4));
    EXPECT_EQ(nullptr, c.GetByNum(5));
    EXPECT_EQ(b, c.GetByName("b")); // the first of two equal names
    EXPECT_EQ(nullptr, c.GetByName(nullptr));
    EXPECT_EQ(nullptr, c.GetByName(""));  // unnamed elements never match
    EXPECT_EQ(0, c.Unlink(b));
    EXPECT_EQ(b2, c.GetByName("b"));
    EXPECT_EQ(0, g_deleted);
    EXPECT_EQ(-1, c.Unlink(b));
    delete b;
    EXPECT_EQ(0, c.Del(a));
    EXPECT_EQ(2, g_deleted);
    EXPECT_EQ(-1, c.Del(&stranger));
    EXPECT_EQ(3, c.GetCount());
    EXPECT_GT(c.GetSize(), 3 * sizeof(Leaf));
    c.Clear();
    EXPECT_EQ(5, g_deleted);
    EXPECT_EQ(0, c.GetCount());
    EXPECT_EQ(nullptr, c.GetFirst());
    EXPECT_EQ(0xFFFF, c.GetNumOf(nullptr));
    EXPECT_EQ(-1, c.Del(z)); // empty list
}

TEST(GxChain, SameElementTwiceAndDestructorDeletes) {
    g_deleted = 0;
    {
        gxChain c;
        Leaf* a = new Leaf;
        c.Add(a);
        c.Add(a);
        EXPECT_EQ(0, c.GetNumOf(a));
        EXPECT_EQ(a, c.GetNext(a)); // the next of the first node holding it
        EXPECT_EQ(0, c.Unlink(a));
        EXPECT_EQ(1, c.GetCount());
        c.Add(new Leaf);
    }
    EXPECT_EQ(2, g_deleted);
}

// Long lists answer lookups from a position index that Insert, Unlink and Clear
// drop and Add extends: random changes, each followed by lookups checked against
// a plain vector (repeated elements included, the list growing past the length
// where the index starts and shrinking to nothing).
TEST(GxChain, LongListLookupsFollowEveryChange) {
    std::vector<std::unique_ptr<Leaf>> pool;
    for (int i = 0; i < 300; i++) pool.emplace_back(new Leaf);
    Leaf stranger;
    gxChain c;
    std::vector<gxObject*> model;
    std::mt19937 rng(69);
    auto pick = [&](size_t n) { return (size_t)(rng() % n); };
    auto firstOf = [&](gxObject* o) {
        for (size_t i = 0; i < model.size(); i++)
            if (model[i] == o) return (int)i;
        return -1;
    };
    for (int step = 0; step < 3000; step++) {
        const int phase = step / 500; // grow, shrink, grow ... so the list crosses the index length both ways
        const unsigned op = (unsigned)pick(10);
        gxObject* o = pool[pick(pool.size())].get();
        if (op < (phase % 2 ? 3u : 7u)) {
            if (op % 3 == 0) {
                ASSERT_EQ(0, c.Insert(o));
                model.insert(model.begin(), o);
            } else {
                ASSERT_EQ((int)model.size(), c.Add(o));
                model.push_back(o);
            }
        } else if (!model.empty()) {
            gxObject* gone = model[pick(model.size())];
            ASSERT_EQ(0, c.Unlink(gone));
            model.erase(model.begin() + firstOf(gone));
        }
        ASSERT_EQ(model.size(), c.GetCount());
        ASSERT_EQ(model.empty() ? nullptr : model[0], c.GetFirst());
        for (int probe = 0; probe < 4 && !model.empty(); probe++) {
            const size_t i = pick(model.size());
            ASSERT_EQ(model[i], c.GetByNum((unsigned short)i)) << step;
            const int first = firstOf(model[i]);
            ASSERT_EQ(first, c.GetNumOf(model[i])) << step;
            ASSERT_EQ(first + 1 < (int)model.size() ? model[first + 1] : nullptr, c.GetNext(model[i])) << step;
        }
        ASSERT_EQ(nullptr, c.GetByNum((unsigned short)model.size()));
        ASSERT_EQ(0xFFFF, c.GetNumOf(&stranger));
        ASSERT_EQ(nullptr, c.GetNext(&stranger));
        if (step % 500 == 499) { // a whole walk, and the order the nodes are in
            std::vector<gxObject*> walked;
            for (unsigned short i = 0; i < c.GetCount(); i++) walked.push_back(c.GetByNum(i));
            ASSERT_EQ(model, walked);
        }
    }
    while (!model.empty()) {
        ASSERT_EQ(0, c.Unlink(model.back()));
        model.pop_back();
    }
    // The tail followed the unlinks: Add after emptying starts the list again.
    ASSERT_EQ(0, c.Add(pool[0].get()));
    ASSERT_EQ(1, c.Add(pool[1].get()));
    EXPECT_EQ(pool[1].get(), c.GetNext(pool[0].get()));
    EXPECT_EQ(0, c.Unlink(pool[1].get()));
    EXPECT_EQ(1, c.Add(pool[2].get())); // after the last node was unlinked
    EXPECT_EQ(pool[2].get(), c.GetByNum(1));
    c.Unlink(pool[0].get());
    c.Unlink(pool[2].get());
}

// An element whose destructor looks the list up while Clear runs (far down, where
// the index answers) sees only live nodes.
TEST(GxChain, ClearWithDestructorsThatLookTheListUp) {
    struct Looker : Leaf {
        gxChain* list = nullptr;
        ~Looker() override {
            if (!list) return;
            for (unsigned short i = 0; i < list->GetCount(); i++) EXPECT_NE(nullptr, list->GetByNum(i));
            if (list->GetCount() > 41) {
                EXPECT_NE(nullptr, list->GetNext(list->GetByNum(40)));
            }
        }
    };
    g_deleted = 0;
    {
        gxChain c;
        for (int i = 0; i < 100; i++) {
            Looker* l = new Looker;
            l->list = &c;
            c.Add(l);
        }
        EXPECT_NE(nullptr, c.GetByNum(99)); // the index is built
        c.Clear();
        EXPECT_EQ(0, c.GetCount());
        EXPECT_EQ(nullptr, c.GetByNum(0));
        EXPECT_EQ(0, c.Add(new Leaf));
    }
    EXPECT_EQ(101, g_deleted);
}

// The UI thread drawing a long menu and the program's thread reading its entries
// may look a list up at the same moment: the index one of them builds is the one
// both use, and none is lost or freed twice (the sanitizers see to that).
TEST(GxChain, LookupsFromTwoThreadsAtOnce) {
    std::vector<std::unique_ptr<Leaf>> pool;
    gxChain c;
    for (int i = 0; i < 200; i++) {
        pool.emplace_back(new Leaf);
        c.Add(pool.back().get());
    }
    Leaf extra;
    for (int round = 0; round < 100; round++) {
        c.Insert(&extra); // drops the index
        c.Unlink(&extra);
        std::atomic<int> ready{0}, wrong{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; t++) {
            readers.emplace_back([&, t] {
                ready++;
                while (ready < 4) {
                }
                for (int i = 199 - t; i >= 40; i -= 7) {
                    if (c.GetByNum((unsigned short)i) != pool[i].get()) wrong++;
                    if (c.GetNext(pool[i - 1].get()) != pool[i].get()) wrong++;
                }
            });
        }
        for (std::thread& r : readers) r.join();
        ASSERT_EQ(0, wrong.load()) << round;
    }
    while (c.GetCount()) c.Unlink(c.GetFirst());
}

TEST(GxContainer, ChildrenParentsAndNames) {
    g_deleted = 0;
    Box box(0, 0, 100, 100);
    Leaf *a = new Leaf, *b = new Leaf, *c = new Leaf;
    EXPECT_EQ(0, box.Add(a));
    EXPECT_EQ(1, box.Add(b));
    EXPECT_EQ(2, box.Add(c));
    EXPECT_EQ(&box, a->GetParent());
    Leaf* first = new Leaf;
    EXPECT_EQ(0, box.Insert(first));
    EXPECT_EQ(first, box.GetFirst());
    EXPECT_EQ(-2, box.Add(nullptr));
    EXPECT_EQ(-2, box.Insert(nullptr));
    EXPECT_EQ(-2, box.Del(nullptr));
    Leaf stranger;
    EXPECT_EQ(-1, box.Del(&stranger));
    EXPECT_EQ(nullptr, box.GetNext(c));
    EXPECT_EQ(nullptr, box.GetNext(&stranger));
    EXPECT_EQ(nullptr, box.GetNext(nullptr));
    a->SetName("x");
    c->SetName("x");
    EXPECT_EQ(a, box.GetByName("x"));
    EXPECT_EQ(nullptr, box.GetByName("X")); // case-sensitive
    a->SetName("");
    EXPECT_EQ(nullptr, a->GetName());
    EXPECT_EQ(c, box.GetByName("x"));
    EXPECT_EQ(0, box.Del(b));
    EXPECT_EQ(1, g_deleted);
    EXPECT_EQ(3, box.GetCount());
    box.Clear();
    EXPECT_EQ(4, g_deleted);
    EXPECT_EQ(0, box.GetCount());
    box.Add(new Leaf);
}

TEST(GxViewObject, InsideAndOwnPort) {
    Leaf l(10, 20, 5, 3);
    struct {
        short x, y;
        int in;
    } cases[] = {{10, 20, 1}, {14, 22, 1}, {15, 22, 0}, {14, 23, 0}, {9, 20, 0}, {10, 19, 0}};
    for (auto& c : cases) EXPECT_EQ(c.in, l.IsInside(c.x, c.y)) << c.x << "," << c.y;
    gxViewPort vp{1, 2, 3, 4, 5, 6};
    l.SetViewPort(&vp);
    EXPECT_EQ(10, vp.x);
    EXPECT_EQ(20, vp.y);
    EXPECT_EQ(5, vp.w);
    EXPECT_EQ(3, vp.h);
    EXPECT_EQ(0, vp.dx);
    Box b(7, 8, 50, 60);
    b.SetCorrection(3, -2);
    b.SetViewPort(&vp);
    EXPECT_EQ(10, vp.x);
    EXPECT_EQ(6, vp.y);
    EXPECT_EQ(50, vp.w);
    l.SetViewPort(nullptr); // ignored
}

TEST(GxViewPort, RecalculateEdges) {
    gxViewPort vp{10, 20, 100, 50, 0, 0};
    struct Case {
        short x, y;
        unsigned short w, h;
        short ex, ey;
        unsigned short ew, eh, esx, esy;
    } cases[] = {
        {20, 30, 5, 5, 20, 30, 5, 5, 0, 0},       // inside
        {0, 30, 5, 5, 0, 30, 0, 5, 0, 0},         // wholly left: width 0
        {5, 30, 10, 5, 10, 30, 5, 5, 5, 0},       // straddles the left edge
        {105, 15, 10, 10, 105, 20, 5, 5, 0, 5},   // right and top cut
        {50, 60, 10, 20, 50, 60, 10, 10, 0, 0},   // bottom cut
        {200, 300, 10, 10, 200, 300, 0, 0, 0, 0}, // both axes empty, clipped independently
        {0, 0, 200, 200, 10, 20, 100, 50, 10, 20},
    };
    for (const Case& c : cases) {
        short x = c.x, y = c.y;
        unsigned short w = c.w, h = c.h, sx = 0, sy = 0;
        gxViewPort::Recalculate(&vp, sx, sy, x, y, w, h);
        EXPECT_EQ(c.ew, w) << c.x << "," << c.y;
        EXPECT_EQ(c.eh, h) << c.x << "," << c.y;
        if (w && h) {
            EXPECT_EQ(c.ex, x);
            EXPECT_EQ(c.ey, y);
            EXPECT_EQ(c.esx, sx);
            EXPECT_EQ(c.esy, sy);
        }
    }
    gxViewPort empty{10, 20, 0, 50, 0, 0};
    short x = 20, y = 30;
    unsigned short w = 5, h = 5;
    gxViewPort::Recalculate(&empty, x, y, w, h);
    EXPECT_EQ(0, w);
    EXPECT_EQ(0, h);
    EXPECT_FALSE(gxViewPort::IsExist(&empty));
    EXPECT_TRUE(gxViewPort::IsExist(nullptr));
    // Without a UI manager the main view port is empty.
    short mx, my, mdx, mdy;
    unsigned short mw, mh;
    gxViewPort::GetMainViewPort(mx, my, mw, mh, mdx, mdy);
    EXPECT_EQ(0, mw);
}

TEST(GxViewPort, RecalculateLineTable) {
    gxViewPort vp{10, 10, 20, 20, 2, 3}; // clip [10,30) x [10,30)
    struct Case {
        short x1, y1, x2, y2, ex1, ey1, ex2, ey2;
    } cases[] = {
        {10, 10, 10, 27, 12, 13, 12, 29}, // vertical ending one row below: shortened to the last row
        {10, 0, 10, 40, 12, 10, 12, 29},  // both ends cut
        {0, 10, 0, 20, 2, 23, 2, 23},     // left of the clip: a single point
        {10, -20, 10, 0, 12, 3, 12, 3},   // both above: single point (y1 := y2)
        {0, 10, 40, 10, 10, 13, 29, 13},  // horizontal cut both sides
        {0, 30, 20, 30, 22, 33, 22, 33},  // horizontal below: single point (x1 := x2)
        {0, 0, 50, 40, 2, 3, 52, 43},     // sloped: only translated
    };
    for (const Case& c : cases) {
        short x1 = c.x1, y1 = c.y1, x2 = c.x2, y2 = c.y2;
        gxViewPort::RecalculateLine(&vp, x1, y1, x2, y2);
        EXPECT_EQ(c.ex1, x1) << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2;
        EXPECT_EQ(c.ey1, y1) << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2;
        EXPECT_EQ(c.ex2, x2) << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2;
        EXPECT_EQ(c.ey2, y2) << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2;
    }
}

namespace {

// Independent model: the screen pixels of a leaf rectangle that survive every
// client area from the leaf's parent up to the root.
std::set<std::pair<int, int>> visibleModel(std::vector<Box*>& chain /* parent first, root last */,
                                           int lx, int ly, int lw, int lh) {
    std::set<std::pair<int, int>> out;
    for (int py = ly; py < ly + lh; ++py)
        for (int px = lx; px < lx + lw; ++px) {
            int x = px, y = py;
            bool visible = true;
            for (Box* b : chain) {
                int ox = b->GetClientX() - b->GetX() + b->GetCorrectionX();
                int oy = b->GetClientY() - b->GetY() + b->GetCorrectionY();
                x += ox;
                y += oy;
                int cx = b->GetClientX() + b->GetCorrectionX(), cy = b->GetClientY() + b->GetCorrectionY();
                if (x < cx || x >= cx + b->GetClientWidth() || y < cy || y >= cy + b->GetClientHeight())
                    visible = false;
            }
            if (visible) out.insert({x, y});
        }
    return out;
}

} // namespace

TEST(GxViewPort, CompositionMatchesBruteForce) {
    std::mt19937 rng(1234);
    auto r = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 300; ++round) {
        int depth = r(1, 4);
        // Containers of the toolkit sit at x = y = 0 and move with their correction;
        // hit-testing is checked on such trees (for others the client area that
        // IsInside tests is offset by the container's position).
        bool atOrigin = round % 2 == 0;
        std::vector<Box*> boxes; // root first
        for (int d = 0; d < depth; ++d) {
            Box* b = new Box(atOrigin ? 0 : (short)r(-20, 40), atOrigin ? 0 : (short)r(-20, 40), (unsigned short)r(1, 80),
                             (unsigned short)r(1, 80));
            b->SetClient((short)(b->GetX() + r(-5, 10)), (short)(b->GetY() + r(-5, 10)),
                         (unsigned short)r(0, 70), (unsigned short)r(0, 70));
            b->SetCorrection((short)r(-10, 10), (short)r(-10, 10));
            if (d == 0) { // the root sits at the origin without correction
                b->SetClient((short)r(0, 10), (short)r(0, 10), b->GetClientWidth(), b->GetClientHeight());
            }
            if (!boxes.empty()) boxes.back()->Add(b);
            boxes.push_back(b);
        }
        Leaf* leaf = new Leaf((short)r(-10, 50), (short)r(-10, 50), (unsigned short)r(0, 40),
                              (unsigned short)r(0, 40));
        boxes.back()->Add(leaf);

        gxViewPort vp;
        leaf->SetViewPort(&vp);
        leaf->GetParent()->GetViewPort(&vp);
        short x = leaf->GetX(), y = leaf->GetY();
        unsigned short w = leaf->GetWidth(), h = leaf->GetHeight();
        gxViewPort::Recalculate(&vp, x, y, w, h);
        std::set<std::pair<int, int>> got;
        for (int py = y; py < y + (int)h && w; ++py)
            for (int px = x; px < x + (int)w; ++px) got.insert({px, py});

        std::vector<Box*> up(boxes.rbegin(), boxes.rend());
        auto want = visibleModel(up, leaf->GetX(), leaf->GetY(), leaf->GetWidth(), leaf->GetHeight());
        ASSERT_EQ(want, got) << "round " << round;

        // Point conversion: a screen point maps to the innermost container's child
        // coordinates, and is inside exactly when the model says it is visible.
        for (int k = 0; atOrigin && k < 20; ++k) {
            short sx = (short)r(-20, 120), sy = (short)r(-20, 120);
            short cx = sx, cy = sy;
            int inside = boxes.back()->ConvertPoint(cx, cy);
            auto m = visibleModel(up, cx, cy, 1, 1);
            EXPECT_EQ(!m.empty(), inside == 1) << "round " << round;
            if (!m.empty()) {
                EXPECT_EQ((std::pair<int, int>(sx, sy)), *m.begin());
            }
        }
        delete boxes.front();
    }
}

TEST(GxContainer, ConvertPointOutsideRootClient) {
    // A root whose client area leaves out a 40-pixel band at the top, holding a
    // form that covers the whole screen: a point in the band is not inside.
    Box root(0, 0, 240, 320);
    root.SetClient(0, 40, 240, 280);
    Box* form = new Box(0, 0, 240, 280);
    root.Add(form);
    short px = 100, py = 10;
    EXPECT_EQ(0, form->ConvertPoint(px, py));
    px = 100, py = 50;
    EXPECT_EQ(1, form->ConvertPoint(px, py));
    EXPECT_EQ(100, px);
    EXPECT_EQ(10, py);
}

TEST(GxTables, VirtualOperationsKeepTheirSlots) {
    typedef int (gxFrameBuffer::*Copy0)();
    typedef int (gxFrameBuffer::*Copy2)(unsigned short, unsigned short);
    typedef int (gxFrameBuffer::*Copy4)(unsigned short, unsigned short, unsigned short, unsigned short);
    struct {
        const char* name;
        long slot, want;
    } slots[] = {
        {"GetName", VtableSlot(&gxObject::GetName), 2},
        {"GetFileName", VtableSlot(&gxObject::GetFileName), 3},
        {"GetSize", VtableSlot(&gxObject::GetSize), 4},
        {"GetType", VtableSlot(&gxViewObject::GetType), 5},
        {"GetWidth", VtableSlot(&gxViewObject::GetWidth), 6},
        {"GetHeight", VtableSlot(&gxViewObject::GetHeight), 7},
        {"GetX", VtableSlot(&gxViewObject::GetX), 8},
        {"GetY", VtableSlot(&gxViewObject::GetY), 9},
        {"SetName", VtableSlot(&gxViewObject::SetName), 10},
        {"SetParent", VtableSlot(&gxViewObject::SetParent), 11},
        {"GetParent", VtableSlot(&gxViewObject::GetParent), 12},
        {"SetViewPort", VtableSlot(&gxViewObject::SetViewPort), 13},
        {"IsInside", VtableSlot(&gxViewObject::IsInside), 14},
        {"Add", VtableSlot(&gxViewContainerObject::Add), 15},
        {"Insert", VtableSlot(&gxViewContainerObject::Insert), 16},
        {"Del", VtableSlot(&gxViewContainerObject::Del), 17},
        {"GetByName", VtableSlot(&gxViewContainerObject::GetByName), 18},
        {"Clear", VtableSlot(&gxViewContainerObject::Clear), 19},
        {"GetFirst", VtableSlot(&gxViewContainerObject::GetFirst), 20},
        {"GetNext", VtableSlot(&gxViewContainerObject::GetNext), 21},
        {"GetCount", VtableSlot(&gxViewContainerObject::GetCount), 22},
        {"SetCorrection", VtableSlot(&gxViewContainerObject::SetCorrection), 23},
        {"ConvertPoint", VtableSlot(&gxViewContainerObject::ConvertPoint), 24},
        {"GetViewPort", VtableSlot(&gxViewContainerObject::GetViewPort), 25},
        {"GetClientWidth", VtableSlot(&gxViewContainerObject::GetClientWidth), 26},
        {"GetClientHeight", VtableSlot(&gxViewContainerObject::GetClientHeight), 27},
        {"UpdateClient", VtableSlot(&gxFrameBuffer::UpdateClient), 28},
        {"GetFont", VtableSlot(&gxFrameBuffer::GetFont), 29},
        {"SetFont", VtableSlot(&gxFrameBuffer::SetFont), 30},
        {"SetFontEx", VtableSlot(&gxFrameBuffer::SetFontEx), 31},
        {"DelFont", VtableSlot(&gxFrameBuffer::DelFont), 32},
        {"ToScreen()", VtableSlot(static_cast<Copy0>(&gxFrameBuffer::ToScreen)), 33},
        {"ToScreen(y, h)", VtableSlot(static_cast<Copy2>(&gxFrameBuffer::ToScreen)), 34},
        {"ToScreen(x, y, w, h)", VtableSlot(static_cast<Copy4>(&gxFrameBuffer::ToScreen)), 35},
        {"Line", VtableSlot(&gxFrameBuffer::Line), 36},
        {"Fill", VtableSlot(&gxFrameBuffer::Fill), 37},
        {"Shadow", VtableSlot(&gxFrameBuffer::Shadow), 38},
        {"Border", VtableSlot(&gxFrameBuffer::Border), 39},
        // Fonts have a table of their own.
        {"DrawChar", VtableSlot(&gxFont::DrawChar), 2},
        {"DrawString", VtableSlot(&gxFont::DrawString), 3},
    };
    for (auto& s : slots) EXPECT_EQ(s.want, s.slot) << s.name;
}
