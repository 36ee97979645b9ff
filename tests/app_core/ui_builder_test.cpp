// Screen templates: the loader's file lookup, the UI description file, and the
// form, menu, control and status-object builders, checked through the toolkit's
// own lookup by name, type and geometry.
#include <string.h>

#include <string>

#include "checkbox.h"
#include "form.h"
#include "gxcolor.h"
#include "image.h"
#include "input.h"
#include "menu.h"
#include "menubox.h"
#include "multiline.h"
#include "pattern_input.h"
#include "static.h"
#include "statusline.h"
#include "ui_builder.h"
#include "ui_controls.h"
#include "ui_fixture.h"
#include "vkeyboard.h"

namespace {

// Protected parts of the status objects, read through derived classes.
struct GaugePeek : gxProgressObject {
    // The member pointer is formed through GaugePeek because protected access is granted by way of
    // the derived class. Its type is still a pointer to a member of gxProgressObject, so it
    // applies to a plain object and no downcast is needed.
    static gxImage* Warning(gxProgressObject* o) { return o->*(&GaugePeek::warning); }
    static gxImage* Level(gxProgressObject* o) { return o->*(&GaugePeek::level); }
    static uint32_t AddColour(gxProgressObject* o) { return o->*(&GaugePeek::addColour); }
    static uint32_t TextColour(gxProgressObject* o) { return o->*(&GaugePeek::textColour); }
};
// Works as GaugePeek does. The chain it returns still belongs to the status object, so callers may
// count its pictures but must not delete it.
struct ImagesPeek : gxImagesObject {
    static gxChain* Pictures(gxImagesObject* o) { return o->*(&ImagesPeek::pictures); }
};
// Takes the base gxStatusObject, so the background picture of any status object can be read, for
// example that of a text object.
struct StatusPeek : gxStatusObject {
    static gxImage* Back(gxStatusObject* o) { return o->*(&StatusPeek::backImage); }
};

// One expected control. The name is the key for GetByName, and the type and the four numbers are
// compared with what the object found reports, in pixels after percentages have been worked out.
struct Geometry {
    const char* name;
    int type;
    int x, y, w, h;
};

// Every control the vocabulary has, with the attributes and children that reach
// the toolkit; "noframe" is skipped, "late" names a slave defined after it.
const char kAllControls[] = u8R"(<?xml version="1.0" encoding="utf-8"?>
<FORM options="x21" font="0" height="30" timeout="5000" color="1,2,3" back="4,5,6" hcolor="7,8,9"
      hbackcolor="10,11,12" ccodes="13,27,108" scodes="27,13">
<TEXT>Заголовок</TEXT>
<STATIC name="st" frame="1,2,100,20" font="0" justify="1" border="1" color="255,0,0" back="0,0,255"
        activecolor="1,1,1" activeback="2,2,2"><TEXT>Текст</TEXT><IMAGE type="memicon">8</IMAGE></STATIC>
<INPUT name="in" frame="10,24,100,30" radix="2" length="10" options="x9" extfont="3"><TEXT>12345</TEXT></INPUT>
<IPINPUT name="ip" frame="110,24,120,30" fillsymbol="_"><TEXT>192.168.1.20</TEXT></IPINPUT>
<PATTERNINPUT name="pat" frame="0,56,120,30" length="6" fillsymbolcode="x2A"><PATTERN>##-##-##</PATTERN><TEXT>123456</TEXT></PATTERNINPUT>
<MULTILINE name="ml" frame="120,56,120,40" options="1" length="100"><TEXT>Строка</TEXT></MULTILINE>
<MENUBOX name="mb" frame="0,100,240,60" type="1" ccodes="103,108" maxlines="2">
  <ITEM name="a" value="7"><TEXT>Первый</TEXT></ITEM>
  <ITEM name="b" value="9" select="1" code="x31"><TEXT>Второй</TEXT></ITEM>
</MENUBOX>
<CHECKBOX name="cb" frame="0,160,120,60" maxlines="1">
  <ITEM><TEXT>один</TEXT></ITEM><ITEM><TEXT>два</TEXT></ITEM><ITEM><TEXT>три</TEXT></ITEM><VALUE>5</VALUE>
</CHECKBOX>
<RADIO name="rb" frame="120,160,120,60"><VALUE>2</VALUE><ITEM><TEXT>а</TEXT></ITEM><ITEM><TEXT>б</TEXT></ITEM></RADIO>
<BUTTON name="bt" frame="0,220,80,20" control="13" accelcode="x31" slave="in"><TEXT>ОК</TEXT><VALUE>777</VALUE></BUTTON>
<BUTTON name="late" frame="80,220,80,20" slave="after"><VALUE>555</VALUE></BUTTON>
<BUTTON name="noframe" control="13"/>
<INPUT name="after" frame="160,220,80,20" length="5"/>
</FORM>)";

// Frame values beginning with % are ten-thousandths of the screen. At a width of 240, %5000 gives
// 240 * 5000 / 10000 = 120, while %50 gives 1.2, which is cut to 1. The clock has a TEXT child and
// the last object has no frame, to show that the first is ignored and the second is skipped.
const char kStatusLine[] = u8R"(<?xml version="1.0" encoding="utf-8"?>
<UI options="x8000" color="9,8,7" blockmask="x2000" resourcepath="/data/app/MAINAPP/res/">
<STATUSLINE height="24" options="2" color="1,2,3">
  <CLOCK name="clk" frame="0,0,60,20" font="0"><TEXT>не для часов</TEXT></CLOCK>
  <TEXTOBJECT name="txt" frame="%5000,0,%5000,20" justify="1" back="0,0,0">
    <TEXT>Статус</TEXT><WARNIMAGE type="memicon">2</WARNIMAGE><BACKIMAGE type="memicon">11</BACKIMAGE>
  </TEXTOBJECT>
  <TEXTOBJECT name="tiny" frame="%50,0,%50,20"/>
  <IMAGESOBJECT name="img" frame="60,0,20,20"><IMAGE type="memicon">4</IMAGE><IMAGE type="memicon">5</IMAGE></IMAGESOBJECT>
  <PROGRESSOBJECT name="pr" frame="80,0,20,20" addcolor="1,1,1" textcolor="2,2,2"><IMAGE type="memicon">3</IMAGE><TEXT>50</TEXT></PROGRESSOBJECT>
  <BATLEVEL name="bat" frame="100,0,40,24"><WARNIMAGE type="memicon">2</WARNIMAGE></BATLEVEL>
  <NETLEVEL name="net" frame="140,0,40,24"/>
  <TEXTOBJECT name="noframe"/>
</STATUSLINE>
</UI>)";

} // namespace

// Fixture for the template tests: Put writes a file and Load builds a form from it through the
// real lookup. The caller owns the form that Load returns and must delete it, or pass it to
// ui->Del if it was added to the UI.
class Templates : public UiTest {
protected:
    // Writes a test template into the resource directory.
    void Put(const char* name, const std::string& xml) { WriteTerminal(std::string(kResDir) + name, xml); }
    gxForm* Load(const char* name, int* error = nullptr) {
        // 99 is none of the codes the tests expect, so a loader that leaves the code unset shows
        // up as 99 and cannot pass for success.
        int e = 99;
        gxForm* f = Ui_LoadTemplate(kResDir, name, &e);
        if (error) *error = e;
        return f;
    }
};

// Builds one form holding each kind of control, then compares it with the template in three
// passes: geometry from a table, form attributes, and the attributes and children of single
// controls. The order matters towards the end, because setWidgetValue changes an input whose first
// value is checked earlier, and the menu box has its selection only after Reset.
TEST_F(Templates, EveryControlBuildsWithItsTypeNameAndFrame) {
    gxUI* ui = StartPlain();
    Put("all.xml", kAllControls);
    int error = 99;
    gxForm* form = Load("all.xml", &error);
    ASSERT_NE(nullptr, form);
    EXPECT_EQ(0, error);
    EXPECT_EQ(GX_TYPE_FORM, form->GetType());
    ui->Add(form);

    const Geometry expected[] = {
        {"st", GX_TYPE_STATIC, 1, 2, 100, 20},          {"in", GX_TYPE_INPUT, 10, 24, 100, 30},
        {"ip", GX_TYPE_IPINPUT, 110, 24, 120, 30},      {"pat", GX_TYPE_PATTERNINPUT, 0, 56, 120, 30},
        {"ml", GX_TYPE_MULTILINE, 120, 56, 120, 40},    {"mb", GX_TYPE_MENUBOX, 0, 100, 240, 60},
        {"cb", GX_TYPE_CHECKBOX, 0, 160, 120, 60},      {"rb", GX_TYPE_RADIO, 120, 160, 120, 60},
        {"bt", GX_TYPE_BUTTON, 0, 220, 80, 20},         {"late", GX_TYPE_BUTTON, 80, 220, 80, 20},
        {"after", GX_TYPE_INPUT, 160, 220, 80, 20},
    };
    // The template has twelve controls and the table eleven, so the count catches both a dropped
    // control and one built without a frame.
    EXPECT_EQ(sizeof expected / sizeof expected[0], form->GetCount()); // "noframe" is not there
    EXPECT_EQ(nullptr, form->GetByName("noframe"));
    for (const Geometry& g : expected) {
        SCOPED_TRACE(g.name);
        gxViewObject* o = form->GetByName(g.name);
        // An assertion, because the pointer is used straight below; the trace gives the name of
        // the control that failed.
        ASSERT_NE(nullptr, o);
        EXPECT_EQ(g.type, o->GetType());
        EXPECT_EQ(g.x, o->GetX());
        EXPECT_EQ(g.y, o->GetY());
        EXPECT_EQ(g.w, o->GetWidth());
        EXPECT_EQ(g.h, o->GetHeight());
    }

    // Form attributes.
    EXPECT_STREQ("Заголовок", form->GetHeaderText());
    EXPECT_EQ(0, form->GetHeaderFont());
    EXPECT_EQ(30, form->GetHeaderHeight());
    EXPECT_EQ(5000u, form->GetTimeOut());
    // Colours are written as decimal red, green and blue and stored with red in the high byte, so
    // "1,2,3" becomes 0x010203.
    EXPECT_EQ(0x010203u, form->GetFrontColor());
    EXPECT_EQ(0x040506u, form->GetBackColor());
    EXPECT_EQ(0x070809u, form->GetFrontHeaderColor());
    EXPECT_EQ(0x0A0B0Cu, form->GetBackHeaderColor());
    // The list "13,27,108" fills the codes by position: enter, escape, next, previous.
    EXPECT_EQ(13, form->GetControlCodeEnter());
    EXPECT_EQ(27, form->GetControlCodeEscape());
    EXPECT_EQ(108, form->GetControlCodeNext());
    EXPECT_EQ(0, form->GetControlCodePrevious()); // missing codes are 0
    EXPECT_EQ(27, form->GetCloseControlCode(0));
    EXPECT_EQ(13, form->GetCloseControlCode(1));
    // A form has eight close codes. The template's list "27,13" fills the first two, and the rest
    // must stay 0.
    for (unsigned i = 2; i < 8; i++) EXPECT_EQ(0, form->GetCloseControlCode(i));
    // No virtkb attribute was given, so the form has no keyboard.
    EXPECT_EQ(nullptr, form->GetVirtualKeyboard());

    // Control attributes and children.
    auto* st = dynamic_cast<gxStatic*>(form->GetByName("st"));
    EXPECT_STREQ("Текст", st->GetText());
    EXPECT_NE(nullptr, st->GetPicture());
    EXPECT_EQ(0, st->GetFontIndex());
    EXPECT_EQ(1, st->GetJustify());
    EXPECT_EQ(0xFF0000u, st->GetFrontColor());
    EXPECT_EQ(0x0000FFu, st->GetBackColor());
    EXPECT_EQ(0x010101u, st->GetActiveFrontColor());
    EXPECT_EQ(0x020202u, st->GetActiveBackColor());
    auto* in = dynamic_cast<gxInput*>(form->GetByName("in"));
    EXPECT_EQ(10, in->GetMaxLen());
    EXPECT_EQ(2, in->GetRadix());
    // A leading x marks a hexadecimal number, so "x9" is 9; the form's "x21" and the status line
    // file's "x8000" use the same notation.
    EXPECT_EQ(9, in->GetOptions());
    EXPECT_STREQ("12345", in->GetValue());
    auto* ip = dynamic_cast<gxIPInput*>(form->GetByName("ip"));
    char address[16] = "";
    ip->GetIPtext(address, sizeof address);
    EXPECT_STREQ("192.168.1.20", address);
    EXPECT_EQ('_', ip->GetFillSymbol());
    auto* pat = dynamic_cast<gxPatternInput*>(form->GetByName("pat"));
    EXPECT_STREQ("##-##-##", pat->GetPattern());
    // The symbol was given here as the character code x2A, which is '*'; the address field above
    // gives the character itself.
    EXPECT_EQ('*', pat->GetFillSymbol());
    EXPECT_STREQ("123456", pat->GetValue());
    EXPECT_STREQ("Строка", dynamic_cast<gxMultiLine*>(form->GetByName("ml"))->GetValue());
    // The value of a check box is a bit mask with the first item in bit 0: 5 = 1 + 4.
    EXPECT_EQ(5u, dynamic_cast<gxCheckBox*>(form->GetByName("cb"))->GetSelected()); // items 1 and 3
    // In this template VALUE stands before the ITEM elements, so the selection must survive the
    // items being added after it.
    EXPECT_EQ(2u, dynamic_cast<gxRadio*>(form->GetByName("rb"))->GetSelected());
    auto* mb = dynamic_cast<gxMenuBox*>(form->GetByName("mb"));
    EXPECT_EQ(2, mb->GetCount());
    auto* bt = dynamic_cast<gxButton*>(form->GetByName("bt"));
    EXPECT_EQ(13, bt->GetKeyCode());
    EXPECT_STREQ("ОК", bt->GetText());
    // The slave defined before the button takes the button's value; the one defined
    // after it was not found when the button was built.
    bt->setWidgetValue();
    // This input held "12345" when it was checked above, so 777 can only have come from the
    // button.
    EXPECT_STREQ("777", in->GetValue());
    dynamic_cast<gxButton*>(form->GetByName("late"))->setWidgetValue();
    EXPECT_STREQ("", dynamic_cast<gxInput*>(form->GetByName("after"))->GetValue());

    // The menu box's item marked for selection is chosen at the reset, with its tag and name.
    form->Reset();
    // The selected item is dereferenced in the next lines, so a missing selection has to stop the
    // test here.
    ASSERT_NE(nullptr, mb->GetSelectedObject());
    EXPECT_STREQ("b", mb->GetSelectedObject()->GetName());
    EXPECT_EQ(9, mb->GetSelectedExt()->tag);
    EXPECT_EQ(0x31, mb->GetSelectedExt()->code);
    EXPECT_EQ(0, mb->GetSelectedObject()->GetFontIndex()); // type 1: font 0 by default
    // The form was added to the UI, so it is taken out through Del and not deleted directly as in
    // the tests that never add theirs.
    ui->Del(form);
}

// Uses MakeRoot and not StartPlain because here the description file itself brings up the UI. It
// checks the attributes of the UI element first, then the status line, and then the children of
// its objects.
TEST_F(Templates, StatusLineObjectsFromTheUiElement) {
    MakeRoot(240, 320);
    WriteTerminal("/data/ui.xml", kStatusLine);
    int error = 99;
    gxUI* ui = Ui_LoadUiFile("/data/ui.xml", &error);
    ASSERT_NE(nullptr, ui);
    EXPECT_EQ(0, error);
    EXPECT_STREQ("/data/app/MAINAPP/res/", Ui_GetResourcePath());
    EXPECT_EQ(0x2000u, ui->GetBlockKbMask());
    // The colour of the UI element goes into the shared colour table, as entry 0 of the
    // framebuffer, and is read back from there.
    EXPECT_EQ(0x090807u, gxColor::GetColor(GX_TYPE_FRAMEBUFFER, 0));
    gxStatusLine* line = gxUI::GetStatusLine();
    ASSERT_NE(nullptr, line);
    EXPECT_EQ(24, line->GetHeight());
    EXPECT_EQ(2, line->GetOptions());
    EXPECT_EQ(0x010203u, line->GetColor());
    EXPECT_EQ(7, line->GetCount()); // the text object without a frame is left out

    // The two percentage frames are listed in pixels for the 240 wide screen: 120 and 120 for
    // "txt", 1 and 1 for "tiny".
    const Geometry expected[] = {
        {"clk", GX_TYPE_CLOCK, 0, 0, 60, 20},           {"txt", GX_TYPE_TEXTOBJECT, 120, 0, 120, 20},
        {"tiny", GX_TYPE_TEXTOBJECT, 1, 0, 1, 20},      {"img", GX_TYPE_IMAGESOBJECT, 60, 0, 20, 20},
        {"pr", GX_TYPE_PROGRESSOBJECT, 80, 0, 20, 20},  {"bat", GX_TYPE_BATLEVEL, 100, 0, 40, 24},
        {"net", GX_TYPE_NETLEVEL, 140, 0, 40, 24},
    };
    for (const Geometry& g : expected) {
        SCOPED_TRACE(g.name);
        gxViewObject* o = line->GetByName(g.name);
        ASSERT_NE(nullptr, o);
        EXPECT_EQ(g.type, o->GetType());
        EXPECT_EQ(g.x, o->GetX());
        EXPECT_EQ(g.y, o->GetY());
        EXPECT_EQ(g.w, o->GetWidth());
        EXPECT_EQ(g.h, o->GetHeight());
    }
    auto* txt = dynamic_cast<gxTextObject*>(line->GetByName("txt"));
    EXPECT_STREQ("Статус", txt->GetText());
    EXPECT_EQ(1, txt->GetJustify());
    EXPECT_NE(nullptr, StatusPeek::Back(txt));
    // EXPECT_STREQ tells a null pointer from an empty string, so this demands that the text was
    // never set.
    EXPECT_STREQ(nullptr, dynamic_cast<gxClock*>(line->GetByName("clk"))->GetText()); // a clock takes no text
    EXPECT_EQ(2, ImagesPeek::Pictures(dynamic_cast<gxImagesObject*>(line->GetByName("img")))->GetCount());
    auto* pr = dynamic_cast<gxProgressObject*>(line->GetByName("pr"));
    // The IMAGE child of a progress object becomes its level picture.
    EXPECT_NE(nullptr, GaugePeek::Level(pr));
    EXPECT_STREQ("50", pr->GetText());
    EXPECT_EQ(0x010101u, GaugePeek::AddColour(pr));
    EXPECT_EQ(0x020202u, GaugePeek::TextColour(pr));
    // The battery's warning picture is the template's (the built-in battery, 36 x 24).
    gxImage* warning = GaugePeek::Warning(dynamic_cast<gxProgressObject*>(line->GetByName("bat")));
    ASSERT_NE(nullptr, warning);
    EXPECT_EQ(36, warning->GetWidth());
    EXPECT_EQ(24, warning->GetHeight());
}

// The variant's name is the screen width, a dash, the height and then the plain name with nothing
// in between, as in 240-320x.xml. Both files exist in the first half, so the header text tells
// which one was taken.
TEST_F(Templates, SizeVariantFirstThenThePlainName) {
    StartPlain(240, 320);
    Put("x.xml", u8"<FORM><TEXT>plain</TEXT></FORM>");
    Put("240-320x.xml", u8"<FORM><TEXT>variant</TEXT></FORM>");
    gxForm* f = Load("x.xml");
    ASSERT_NE(nullptr, f);
    EXPECT_STREQ("variant", f->GetHeaderText());
    delete f;
    // No variant for another size: the plain file.
    WriteTerminal(std::string(kResDir) + "480-800y.xml", u8"<FORM><TEXT>big</TEXT></FORM>");
    Put("y.xml", u8"<FORM><TEXT>small</TEXT></FORM>");
    f = Load("y.xml");
    ASSERT_NE(nullptr, f);
    EXPECT_STREQ("small", f->GetHeaderText());
    delete f;
}

// The loader's codes are 0 for success, -1 when the file cannot be opened or its path does not
// fit, -2 when the XML does not parse, and -3 when it parses but holds no element that can be
// built.
TEST_F(Templates, WhichElementIsBuiltAndTheErrorCodes) {
    StartPlain();
    struct Case {
        const char* xml;
        int error;
        int type; // of the result, 0 for none
    } cases[] = {
        {u8"<?xml version=\"1.0\"?><T><MENU type=\"1\"/><FORM/></T>", 0, GX_TYPE_FORM}, // FORM before MENU
        {u8"<T><MENU/><CHILDFORM frame=\"0,0,100,100\"/></T>", 0, GX_TYPE_FORM},
        {u8"<T><MENU/></T>", 0, GX_TYPE_MENU},
        {u8"<MENU/>", 0, GX_TYPE_MENU}, // a root element without a declaration counts too
        {u8"<T><Form/></T>", -3, 0},    // the search is exact
        {u8"<T><STATIC/></T>", -3, 0},
        {u8"<T><FORM></T>", -2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        // Each case overwrites the same file, so the loader has to read it again every time.
        Put("case.xml", c.xml);
        int error = 99;
        gxForm* f = Load("case.xml", &error);
        EXPECT_EQ(c.error, error);
        // A null result counts as type 0, so one comparison covers both the built and the refused
        // cases. The delete below is harmless on null.
        EXPECT_EQ(c.type, f ? (int)f->GetType() : 0);
        delete f;
    }
    int error = 99;
    EXPECT_EQ(nullptr, Load("missing.xml", &error));
    EXPECT_EQ(-1, error);
    // A path that does not fit is not cut short into another file's name.
    std::string longName(600, 'a');
    EXPECT_EQ(nullptr, Ui_LoadTemplate(kResDir, longName.c_str(), &error));
    EXPECT_EQ(-1, error);
}

// The frame attribute, not the element's name, decides the class: CHILDFORM without a frame gives
// a plain form, and FORM with one gives a gxChildForm. With resize="1" on this 480 x 640 screen
// the measures double, so a header of 30 becomes 60 and the frame 10,20,100,40 becomes
// 20,40,200,80.
TEST_F(Templates, FormOrChildFormByFrameAndDesignScaling) {
    StartPlain(480, 640);
    Put("f.xml", u8R"(<CHILDFORM options="1" height="30" resize="1"><STATIC name="s" frame="10,20,100,40"/></CHILDFORM>)");
    gxForm* f = Load("f.xml");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(nullptr, dynamic_cast<gxChildForm*>(f)); // no frame: a full-screen form
    EXPECT_EQ(60, f->GetHeaderHeight());
    gxViewObject* s = f->GetByName("s");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(20, s->GetX());
    EXPECT_EQ(40, s->GetY());
    EXPECT_EQ(200, s->GetWidth());
    EXPECT_EQ(80, s->GetHeight());
    delete f;
    Put("g.xml", u8R"(<FORM frame="10,20,200,300"><STATIC name="s" frame="10,20,100,40"/></FORM>)");
    f = Load("g.xml");
    ASSERT_NE(nullptr, dynamic_cast<gxChildForm*>(f));
    // The position of a child form is read through its correction values, which hold the x and y
    // of its frame.
    EXPECT_EQ(10, f->GetCorrectionX());
    EXPECT_EQ(20, f->GetCorrectionY());
    EXPECT_EQ(200, f->GetWidth());
    EXPECT_EQ(300, f->GetHeight());
    EXPECT_EQ(100, f->GetByName("s")->GetWidth()); // no resize: as written
    delete f;
}

// The keyboard name is matched in all lower or all upper case; mixed case or an unknown language
// gives a form without a keyboard, not a failed load. The second half checks what menu items
// inherit from their menu.
TEST_F(Templates, KeyboardsAndMenus) {
    StartPlain();
    struct Case {
        const char* value;
        int layouts; // 0: no keyboard
    } cases[] = {{"rus", 2}, {"RUS", 2}, {"eng", 1}, {"ENG", 1}, {"Rus", 0}, {"de", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Put("k.xml", std::string(u8"<FORM virtkb=\"") + c.value + "\"/>");
        gxForm* f = Load("k.xml");
        ASSERT_NE(nullptr, f);
        gxVirtualKeyboard* kb = f->GetVirtualKeyboard();
        // No keyboard is counted as 0 layouts, so the table needs no separate flag for it.
        EXPECT_EQ(c.layouts, kb ? kb->GetLayoutCount() : 0);
        delete f;
    }
    // Item fonts follow the menu's type; an item without TEXT has none.
    for (int type = 0; type <= 1; type++) {
        // The type is put in as a single digit made from '0' + type, which works for 0 to 9; the
        // loop uses 0 and 1.
        Put("m.xml", std::string(u8"<MENU type=\"") + char('0' + type) + u8R"(" maxlines="4" options="x600E">
            <TEXT>Меню</TEXT><ITEM name="one" value="11"><TEXT>Один</TEXT></ITEM><ITEM name="two" font="1"/></MENU>)");
        gxMenu* m = dynamic_cast<gxMenu*>(Load("m.xml"));
        ASSERT_NE(nullptr, m);
        EXPECT_EQ(type, m->GetMenuType());
        // Masked with the same bits, so other options that the menu may have set do not disturb
        // the check.
        EXPECT_EQ(0x600Eu, m->GetOptions() & 0x600Eu);
        EXPECT_STREQ("Меню", m->GetHeaderText());
        auto* one = dynamic_cast<gxMenuItem*>(m->GetByName("one"));
        auto* two = dynamic_cast<gxMenuItem*>(m->GetByName("two"));
        ASSERT_TRUE(one && two);
        // Without a font attribute an item gets font 2 in a menu of type 0 and font 0 in one of
        // type 1. The second item names font 1 and keeps it in both.
        EXPECT_EQ(type == 0 ? 2 : 0, one->GetFontIndex());
        EXPECT_EQ(1, two->GetFontIndex());
        EXPECT_STREQ("Один", one->GetText());
        EXPECT_EQ(11, one->GetExtData()->tag);
        EXPECT_EQ(nullptr, two->GetText());
        delete m;
    }
}

// A form of buttons alone shows the one Enter takes: the button posting Enter is
// focused at every reset (first in the list, whatever its place in the template),
// the form leaves Enter to it, and Down focuses another. A form with a field to
// focus keeps the form's own Enter.
TEST_F(Templates, AFormOfButtonsLightsTheOneEnterTakes) {
    StartPlain();
    Put("q.xml", u8R"(<FORM><STATIC frame="0,0,200,20"><TEXT>ВОЗВРАТ</TEXT></STATIC>
        <BUTTON name="cancel" frame="0,100,100,40" control="27"><TEXT>ОТМЕНА</TEXT></BUTTON>
        <BUTTON name="ok" frame="110,100,100,40" control="13"><TEXT>ДАЛЕЕ</TEXT></BUTTON></FORM>)");
    gxForm* f = Load("q.xml");
    ASSERT_NE(nullptr, f);
    gxViewObject* ok = f->GetByName("ok");
    gxViewObject* cancel = f->GetByName("cancel");
    // Cancel comes first in the template, so focus on "ok" shows that the code 13 decided and not
    // the order.
    EXPECT_EQ(ok, f->GetFocused()) << "focused as built";
    EXPECT_FALSE(f->IsOption(GX_FORM_ENTER));
    f->Reset();
    EXPECT_EQ(ok, f->GetFocused());
    // Zeroed first, so that the key is the only thing the event carries.
    gxEvent down{};
    down.key = f->GetControlCodeNext();
    f->HandleEvent(&down);
    EXPECT_EQ(cancel, f->GetFocused());
    gxEvent enter{};
    enter.key = 13;
    // Down moved the focus to the cancel button, so Enter presses that one although the other
    // button posts 13.
    EXPECT_EQ(-1, f->HandleEvent(&enter)) << "Enter presses the focused ОТМЕНА";
    delete f;

    Put("f.xml", u8R"(<FORM><INPUT name="in" frame="0,0,200,30" length="5"/>
        <BUTTON name="cancel" frame="0,100,100,40" control="27"><TEXT>ОТМЕНА</TEXT></BUTTON>
        <BUTTON name="ok" frame="110,100,100,40" control="13"><TEXT>OK</TEXT></BUTTON></FORM>)");
    f = Load("f.xml");
    ASSERT_NE(nullptr, f);
    // The input can take the focus, so the form keeps its Enter option, and Reset below chooses
    // the input over the "ok" button.
    EXPECT_TRUE(f->IsOption(GX_FORM_ENTER));
    f->Reset();
    EXPECT_EQ(f->GetByName("in"), f->GetFocused());
    delete f;
}

// Loads one description file that breaks or stretches several rules at once and checks each
// result, then closes the UI and goes through the error codes, which match those of the templates.
TEST_F(Templates, UiElementRules) {
    MakeRoot(240, 320);
    // Resource path of 256 characters: ignored. FONT size wins over w. GLOBAL colours
    // every kind that has the attribute.
    std::string xml = u8"<UI options=\"x8000\" resourcepath=\"" + std::string(256, 'p') + u8R"(">
        <COLORSCHEME><GLOBAL color="1,2,3"/><MENU selback="4,5,6"/><unknown color="7,7,7"/></COLORSCHEME>
        <FONTS><FONT type="7" name="/data/mono.ttf" size="20" w="8"/><FONT type="8" name="/data/mono.ttf" w="20" h="20"/>
        <FONT type="9" name="/data/mono.ttf" w="8" h="20"/>
        <FONT name="/data/mono.ttf"/></FONTS></UI>)";
    WriteTerminal("/data/ui.xml", xml);
    // The font is copied from the host into the terminal's directory tree, where the FONT elements
    // look for it by its terminal path.
    WriteTerminal("/data/mono.ttf", tsupport::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"));
    int error = 99;
    ASSERT_NE(nullptr, Ui_LoadUiFile("/data/ui.xml", &error));
    // With the long path ignored, the default resource path stays in force.
    EXPECT_STREQ("./data/", Ui_GetResourcePath());
    // "size" gives width and height alike, over "w".
    ASSERT_NE(0, gxUI::GetFontHeight(7));
    EXPECT_EQ(gxUI::GetFontHeight(8), gxUI::GetFontHeight(7));
    EXPECT_EQ(gxUI::GetFontWidth(8), gxUI::GetFontWidth(7));
    // Fonts 7 and 9 both have w="8" and a height of 20. If "w" won over "size" they would come out
    // equally wide.
    EXPECT_GT(gxUI::GetFontWidth(7), gxUI::GetFontWidth(9));
    // The places in the colour table that GLOBAL's "color" must reach, each given by kind and
    // index.
    const struct {
        _GX_TypeObject kind;
        unsigned short index;
    } colour[] = {{GX_TYPE_FORM, 4},  {GX_TYPE_FORM, 6},      {GX_TYPE_FORM, 10},      {GX_TYPE_FORM, 14},
                  {GX_TYPE_FORM, 18}, {GX_TYPE_FORM, 22},     {GX_TYPE_FORM, 26},      {GX_TYPE_FORM, 30},
                  {GX_TYPE_FORM, 34}, {GX_TYPE_FORM, 36},     {GX_TYPE_MENU, 4},       {GX_TYPE_VKEYBOARD, 0},
                  {GX_TYPE_STATUSLINE, 1}, {GX_TYPE_STATUSLINE, 3}, {GX_TYPE_STATUSLINE, 5}, {GX_TYPE_STATUSLINE, 11}};
    for (const auto& c : colour) EXPECT_EQ(0x010203u, gxColor::GetColor(c.kind, c.index)) << c.kind << "/" << c.index;
    // GLOBAL must leave entries alone that belong to other attributes.
    EXPECT_NE(0x010203u, gxColor::GetColor(GX_TYPE_FORM, 2)); // FORM has no "color"
    EXPECT_EQ(0x040506u, gxColor::GetColor(GX_TYPE_MENU, 7));
    // The UI is closed before the loads below, which must each fail without one being left open.
    gxUI::Done();

    struct {
        const char* xml;
        int error;
    } bad[] = {{"<UI><X></UI>", -2}, {"<X/>", -3}};
    for (const auto& b : bad) {
        WriteTerminal("/data/ui.xml", b.xml);
        EXPECT_EQ(nullptr, Ui_LoadUiFile("/data/ui.xml", &error));
        EXPECT_EQ(b.error, error);
    }
    // The error variable still holds -3 from the last case, so -1 has to come from this call.
    EXPECT_EQ(nullptr, Ui_LoadUiFile("/data/none.xml", &error));
    EXPECT_EQ(-1, error);
}

// A panel's own look, "W-H<name>" beside the description file, is laid over the base
// file once the screen is open: its fonts and status line win, the base's colours stay;
// another size's variant, or a broken one, leaves the base look.
TEST_F(Templates, SizeVariantOfTheUiFileOverridesFontsAndStatusLine) {
    // The first case applies. The others are a variant for another size, one cut off in the middle
    // of the XML, and one whose root is not UI; each must leave the base look.
    struct Case {
        int w, h;
        const char* variantName;
        const char* variant;
        bool applied;
    } cases[] = {
        {480, 800, "/data/480-800ui.xml", "<UI color=\"9,9,9\"><FONTS><FONT type=\"7\" name=\"/data/mono.ttf\" size=\"30\"/>"
                                          "</FONTS><STATUSLINE height=\"50\"/></UI>", true},
        {240, 320, "/data/480-800ui.xml", "<UI><FONTS><FONT type=\"7\" name=\"/data/mono.ttf\" size=\"30\"/></FONTS></UI>",
         false},
        {480, 800, "/data/480-800ui.xml", "<UI><FONTS><FONT type=\"7\"", false},
        {480, 800, "/data/480-800ui.xml", "<X><FONTS><FONT type=\"7\" name=\"/data/mono.ttf\" size=\"30\"/></FONTS></X>",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " " + c.variant);
        MakeRoot(c.w, c.h);
        WriteTerminal("/data/mono.ttf", tsupport::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"));
        WriteTerminal("/data/ui.xml", u8R"(<UI options="x8000" color="1,2,3"><COLORSCHEME><STATIC color="4,5,6"/></COLORSCHEME>
            <FONTS><FONT type="7" name="/data/mono.ttf" size="12"/></FONTS><STATUSLINE height="20"/></UI>)");
        WriteTerminal(c.variantName, c.variant);
        int error = 99;
        ASSERT_NE(nullptr, Ui_LoadUiFile("/data/ui.xml", &error));
        // A broken variant is not an error of the load: the code stays 0 because the base file was
        // good.
        EXPECT_EQ(0, error);
        const int base = gxUI::GetFontHeight(7);
        // A font that failed to load would have height 0 and slip through the "less than 20" check
        // below.
        ASSERT_NE(0, base);
        ASSERT_NE(nullptr, gxUI::GetStatusLine());
        if (c.applied) {
            // 20 lies between the base size 12 and the variant's 30, so the test need not know the
            // exact height the font engine gives.
            EXPECT_GT(gxUI::GetFontHeight(7), 20);
            EXPECT_EQ(50, gxUI::GetStatusLine()->GetHeight());
        } else {
            EXPECT_LT(gxUI::GetFontHeight(7), 20);
            EXPECT_EQ(20, gxUI::GetStatusLine()->GetHeight());
        }
        // the variant's attributes are not read: the base colour stands
        EXPECT_EQ(0x010203u, gxColor::GetColor(GX_TYPE_FRAMEBUFFER, 0));
        EXPECT_EQ(0x040506u, gxColor::GetColor(GX_TYPE_FORM, 4));
        // Each pass makes a new root, perhaps for another screen size, so the last one is taken
        // down first. The UI is closed before keys and touch are released, and the directory is
        // removed last; clearing the string keeps it from naming a directory that is gone.
        gxUI::Done();
        keys.reset();
        touch.reset();
        osal::RemoveTerminalRoot(root);
        root.clear();
    }
}

// A bad value costs only its own attribute: the form still loads, and the expected defaults are
// read from objects built without a template, not written here as numbers.
TEST_F(Templates, ValuesThatDoNotParseKeepTheDefault) {
    StartPlain();
    Put("bad.xml", u8R"(<FORM height="abc" timeout="0x10" color="300,0,0" scodes="1,x,3">
        <STATIC name="s" frame="1,2,3,4" font="one" justify="1"/>
        <STATIC name="noframe" frame="1,2,3"/>
        <INPUT name="i" frame="1,2,3,4" length="-5"/>
        <CHECKBOX name="c" frame="1,2,3,4"><ITEM/><VALUE>two</VALUE></CHECKBOX>
        <STATIC name="img" frame="1,2,3,4"><IMAGE type="File">x.png</IMAGE></STATIC>
        <STATIC name="icon" frame="1,2,3,4"><IMAGE type="memicon">99</IMAGE></STATIC>
        </FORM>)");
    gxForm* plain = new gxForm();
    gxForm* f = Load("bad.xml");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(plain->GetHeaderHeight(), f->GetHeaderHeight());
    // "0x10" is not accepted as a number, since hexadecimal is written with a plain leading x.
    EXPECT_EQ(0u, f->GetTimeOut());
    EXPECT_EQ(plain->GetFrontColor(), f->GetFrontColor());
    // The list "1,x,3" begins with a good number, yet the first code stays 0, so a bad entry
    // spoils those before it as well.
    EXPECT_EQ(0, f->GetCloseControlCode(0));
    auto* s = dynamic_cast<gxWidget*>(f->GetByName("s"));
    gxStatic reference(0, 0, 1, 1, nullptr, nullptr);
    EXPECT_EQ(reference.GetFontIndex(), s->GetFontIndex());
    EXPECT_EQ(1, s->GetJustify()); // the next attribute still applies
    // Three numbers do not make a frame, and a control without one is skipped.
    EXPECT_EQ(nullptr, f->GetByName("noframe"));
    gxInput defaultInput(0, 0, 1, 1, 0, 0);
    EXPECT_EQ(defaultInput.GetMaxLen(), dynamic_cast<gxInput*>(f->GetByName("i"))->GetMaxLen());
    EXPECT_EQ(0u, dynamic_cast<gxCheckBox*>(f->GetByName("c"))->GetSelected());
    EXPECT_EQ(nullptr, dynamic_cast<gxWidget*>(f->GetByName("img"))->GetPicture());
    // An unknown icon number leaves the control without a picture but still built, as the lookup
    // by name shows.
    EXPECT_EQ(nullptr, dynamic_cast<gxWidget*>(f->GetByName("icon"))->GetPicture());
    delete f;
    delete plain;
}

// Four characters carry 6 bits each and give three bytes. An unfinished group gives the whole
// bytes it holds: three characters give two, two give one, and a single character, with just 6
// bits, gives none. Padding is optional, and characters outside the alphabet are passed over,
// including '-'.
TEST(Base64, DecodesGroupsAndSkipsEverythingElse) {
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"TWFu", "Man"}, {"TWE=", "Ma"}, {"TWE", "Ma"}, {"TQ", "M"}, {"T", ""}, {"", ""},
        {"TW\nFu\r\n TQ==", "ManM"}, {"*T!W-F.u", "Man"}, {"////", "\xFF\xFF\xFF"},
    };
    for (const Case& c : cases) {
        unsigned char out[16] = {0};
        size_t n = Xml_Base64Decode(c.text, out, sizeof out);
        // The string is built from the returned length because the decoder's output is bytes, not
        // terminated text.
        EXPECT_EQ(c.bytes, std::string((const char*)out, n)) << c.text;
    }
    unsigned char two[2];
    // The text decodes to three bytes but the buffer takes two, so the result is the number
    // written, not the number available.
    EXPECT_EQ(2u, Xml_Base64Decode("TWFu", two, sizeof two)); // bounded by the buffer
    EXPECT_EQ(0u, Xml_Base64Decode(nullptr, two, sizeof two));
}

// Shows the same picture once from a file and once from Base64 text inside the template, and
// compares the two screens pixel by pixel. It runs the ImageMagick tools and base64 on the host,
// so these must be installed.
TEST_F(Templates, Base64PngDrawsLikeTheFile) {
    MakeRoot(240, 320);
    // A picture of many colours and its Base64 text in lines of 76, as base64(1) writes it.
    const std::string png = Host(std::string(kResDir) + "pic.png");
    int status = -1;
    // The fixed seed makes the random picture the same on every run, and the png24 prefix forces
    // plain 24-bit colour.
    tsupport::Shell("/usr/bin/convert -seed 7 -size 48x40 plasma:fractal png24:'" + png + "'", &status);
    ASSERT_EQ(0, status);
    std::string b64 = tsupport::Shell("/usr/bin/base64 -w 76 '" + png + "'", &status);
    ASSERT_EQ(0, status);
    // Makes sure the text really has line breaks, otherwise the decoder's skipping of them would
    // go untested here.
    ASSERT_NE(std::string::npos, b64.find('\n'));
    WriteTerminal("/data/ui.xml", u8R"(<UI options="x8000" resourcepath="/data/app/MAINAPP/res/"/>)");
    gxUI* ui = Ui_LoadUiFile("/data/ui.xml", nullptr);
    ASSERT_NE(nullptr, ui);

    Put("file.xml", u8R"(<FORM options="x20"><STATIC name="s" frame="20,20,100,100"><IMAGE>pic.png</IMAGE></STATIC></FORM>)");
    Put("b64.xml", u8R"(<FORM options="x20"><STATIC name="s" frame="20,20,100,100"><IMAGE type="base64" ext="png">)" +
                       b64 + u8"</IMAGE></STATIC></FORM>");
    std::string shots[2];
    const char* names[2] = {"file.xml", "b64.xml"};
    for (int i = 0; i < 2; i++) {
        gxForm* f = Load(names[i]);
        ASSERT_NE(nullptr, f);
        // Without this check two forms that both failed to load their picture would look the same
        // and pass.
        ASSERT_NE(nullptr, dynamic_cast<gxWidget*>(f->GetByName("s"))->GetPicture()) << names[i];
        ui->Add(f);
        f->Reset();
        ui->View(f);
        // The screen is captured while the form is still shown; Del comes after it so that the
        // second form starts without the first.
        shots[i] = Capture(std::string("check_base64_") + (i ? "data" : "file"));
        ui->Del(f);
    }
    // The AE metric is the count of differing pixels. compare prints it to the error stream, hence
    // the redirection, and null: discards the difference picture.
    std::string ae = tsupport::Shell("/usr/bin/compare -metric AE '" + shots[0] + "' '" + shots[1] + "' null: 2>&1");
    EXPECT_EQ("0", ae);
}
