// Order files: state bits and icons, the item helpers, every save mode with the
// file it writes, the processed test, loads of broken and missing files.
#include "store_fixture.h"

#include <regex>

using namespace ordertest;

namespace {

// Runs the order store's functions on small XML orders and checks flags, return codes, message
// boxes and the files left in the work directory. The first tests parse their XML in memory. The
// StoreTest cases write through the fixture's put() or Order_SaveState, then read back through the
// load functions or a fresh parse. The messages vector gathers message boxes and is shared by a
// whole test, so it is cleared before a step whose messages are counted. The state flags link the
// tests: the values tabled first come back later from Order_LoadStateFlags, and its -1 means the
// file could not be used.
const char kRes[] = "/data/app/MAINAPP/res/";

// The flags add up from bits: 0x01 return order, 0x02 paid or reversed, 0x04 cancelled, 0x08
// non-fiscal, 0x10 partly returned, 0x20 marking warning. A cancelled non-fiscal return is 0x01 +
// 0x08 + 0x04 = 0x0D. A partly returned order also carries the 0x02 bit, so a plain sale reads
// 0x12.
TEST(OrderFlags, StatesTypesAndIcons) {
    struct Case {
        const char* attrs;
        int flags;
        const char* icon; // file in the resource folder, "" none
    } cases[] = {
        {"", 0x00, "order_sale.b16"},
        {"state=\"order\"", 0x00, "order_sale.b16"},
        {"type=\"reverse\"", 0x01, "order_rev.b16"},
        {"state=\"paid\"", 0x02, "order_sale_paid.b16"},
        {"type=\"reverse\" state=\"reversed\"", 0x03, "order_rev_reversed.b16"},
        {"state=\"cancel\"", 0x04, "order_sale_cancel.b16"},
        {"type=\"reverse\" state=\"cancel\"", 0x05, "order_rev_cancel.b16"},
        {"nofiscal=\"1\"", 0x08, "order_sale_nofiscal.b16"},
        {"type=\"reverse\" nofiscal=\"1\"", 0x09, "order_rev_nofiscal.b16"},
        {"nofiscal=\"1\" state=\"paid\"", 0x0A, "order_sale_paid.b16"},
        {"type=\"reverse\" nofiscal=\"1\" state=\"reversed\"", 0x0B, "order_rev_reversed.b16"},
        {"nofiscal=\"1\" state=\"cancel\"", 0x0C, "order_sale_cancel.b16"},
        {"type=\"reverse\" nofiscal=\"1\" state=\"cancel\"", 0x0D, "order_rev_cancel.b16"},
        {"state=\"partrev\"", 0x12, "order_sale_paid.b16"},
        {"nofiscal=\"1\" state=\"partrev\"", 0x1A, "order_sale_paid.b16"},
        // A return order partly returned has no icon (the work mode says so).
        {"type=\"reverse\" state=\"partrev\"", 0x13, ""},
        // Only the value 1 makes the order non-fiscal.
        {"nofiscal=\"2\"", 0x00, "order_sale.b16"},
        // "reversed" belongs to return orders, "paid" to sales.
        {"state=\"reversed\"", 0x00, "order_sale.b16"},
        {"type=\"reverse\" state=\"paid\"", 0x01, "order_rev.b16"},
        {"type=\"REVERSE\"", 0x00, "order_sale.b16"},
        // The marking warning stands alone.
        {"kmwarn=\"1\"", 0x20, "order_salem_warn.b16"},
        {"kmwarn=\"1\" state=\"paid\"", 0x02, "order_sale_paid.b16"},
        {"kmwarn=\"1\" type=\"reverse\"", 0x01, "order_rev.b16"},
        {"kmwarn=\"0\"", 0x00, "order_sale.b16"},
        {"kmwarn=\"\"", 0x00, "order_sale.b16"},
    };
    for (const Case& c : cases) {
        std::string xml = std::string("<order ") + c.attrs + "/>";
        mxml_node_t* d = ParseXml(xml);
        ASSERT_NE(d, nullptr) << xml;
        int flags = Order_StateFlags(Xml_FindPath(d, "order"));
        EXPECT_EQ(c.flags, flags) << xml;
        // The folder is prefixed only when a file is named, because a state without an icon must
        // give an empty string and not the bare folder path.
        std::string icon = c.icon[0] ? std::string(kRes) + c.icon : "";
        EXPECT_EQ(icon, Order_StateIcon(flags)) << xml;
        mxmlDelete(d);
    }
    // A missing element reads like a new sale, so a caller that must tell the two apart has to
    // check the pointer itself.
    EXPECT_EQ(0, Order_StateFlags(nullptr));
    // Sums that the table never yields, such as 6 (0x02 + 0x04, paid and cancelled) or 33 (0x20 +
    // 0x01, a warning on a return), and the -1 of a failed load, must give an empty string and not
    // a null pointer.
    for (int other : {6, 7, 14, 16, 19, 33, 34, -1}) EXPECT_STREQ("", Order_StateIcon(other)) << other;
}

TEST(OrderItems, FlagsMarksAgesCountsAndCheques) {
    // One row gives an item's attributes and what four helpers make of them. For nofiscal the
    // value 2 counts as set, while 0 and empty text do not. The mark kind is 1 for mark="1" or a
    // non-empty code, and 2 when a code comes with markcodemul="1"; empty codes give 0 even then.
    // An age that is not a number falls back to the strict 18, and a negative one means no limit.
    struct Item {
        const char* attrs;
        int noFiscal, noDownPrice, markKind;
        unsigned age;
    } items[] = {
        {"", 0, 0, 0, 0},
        {"nofiscal=\"2\" no_down_price=\"1\"", 1, 1, 0, 0},
        {"nofiscal=\"0\" no_down_price=\"0\"", 0, 0, 0, 0},
        {"nofiscal=\"\" no_down_price=\"x\"", 0, 0, 0, 0},
        {"mark=\"1\"", 0, 0, 1, 0},
        {"mark=\"2\"", 0, 0, 0, 0},
        {"markcode=\"010460\"", 0, 0, 1, 0},
        {"markcodex=\"3031\" markcodemul=\"1\"", 0, 0, 2, 0},
        {"markcode=\"\" markcodex=\"\" markcodemul=\"1\"", 0, 0, 0, 0},
        {"mark=\"1\" markcodemul=\"2\"", 0, 0, 1, 0},
        {"age=\"18\"", 0, 0, 0, 18},
        {"age=\"x12\"", 0, 0, 0, 18},
        {"age=\"-5\"", 0, 0, 0, 0},
    };
    for (const Item& c : items) {
        std::string xml = std::string("<item ") + c.attrs + "/>";
        mxml_node_t* d = ParseXml(xml);
        mxml_node_t* item = Xml_FindPath(d, "item");
        EXPECT_EQ(c.noFiscal, Order_ItemNoFiscal(item)) << xml;
        EXPECT_EQ(c.noDownPrice, Order_ItemNoDownPrice(item)) << xml;
        EXPECT_EQ(c.markKind, Order_ItemMarkKind(item)) << xml;
        EXPECT_EQ(c.age, Order_ItemAge(item)) << xml;
        mxmlDelete(d);
    }

    // The line feeds between elements become text nodes in the tree, which the count has to step
    // over.
    mxml_node_t* d = ParseXml(
        "<order>\n <goods><item/>\n <item/></goods>\n <services><item/></services><payments><item/></payments>"
        "<goods><item/></goods>"
        "<cheque type=\"sale\" n=\"1\"><goods><item/></goods></cheque>\n"
        "<cheque type=\"reverse\" n=\"2\"/><cheque type=\"sale\" n=\"3\"/></order>");
    mxml_node_t* order = Xml_FindPath(d, "order");
    // Two items in the first goods group, one in services and one in the second goods group make
    // 4. The item under payments and the one inside the cheque stay out.
    EXPECT_EQ(4, Order_CountItems(order));
    // Counting works on the element passed in, so a cheque's own goods are counted when the cheque
    // is given.
    EXPECT_EQ(1, Order_CountItems(Xml_FindPath(d, "order/cheque")));
    EXPECT_EQ(-1, Order_CountItems(nullptr));
    // With two sale cheques, n="1" and n="3", the later one in the document is returned.
    EXPECT_EQ("3", AttrOf(Order_FindCheque(order, "sale"), "n"));
    EXPECT_EQ("2", AttrOf(Order_FindCheque(order, "reverse"), "n"));
    EXPECT_EQ(nullptr, Order_FindCheque(order, "other"));
    EXPECT_EQ(nullptr, Order_FindCheque(nullptr, "sale"));
    mxmlDelete(d);
}

// An item counts when it has an age limit, lies in a goods group and has not been brought down to
// zero. Withdrawing sets editquantity to 0 and adds the configured reason, so a second call finds
// nothing left to do.
TEST_F(StoreTest, AgeRestrictedItemsCountAndWithdraw) {
    setSettings("<parvela><shift><orderparams><cancelreasons underage=\"5\"/></orderparams></shift></parvela>");
    mxml_node_t* d = doc(
        "<order><goods>"
        "<item id=\"1\" age=\"18\"/>"                        // counts
        "<item id=\"2\" age=\"18\" editquantity=\"0.500\"/>" // half a litre is sold: counts
        "<item id=\"3\" age=\"18\" editquantity=\"0\"/>"     // withdrawn
        "<item id=\"4\" age=\"18\" editquantity=\"0.000\"/>" // withdrawn
        "<item id=\"5\" age=\"0\"/>"                         // not restricted
        "<item id=\"6\"/>"
        "</goods>\n<services><item id=\"7\" age=\"18\"/></services>"
        "<goods><item id=\"8\" age=\"21\" editquantity=\"2\"/></goods></order>");
    mxml_node_t* order = Xml_FindPath(d, "order");
    // Items 1, 2 and 8 count. The 0.500 of item 2 must be read as a fraction: cut to a whole
    // number it would be 0, and the item would pass as withdrawn.
    EXPECT_EQ(3, Order_CountAgeItems(order));
    EXPECT_EQ(3, Order_WithdrawAgeItems(order));
    EXPECT_EQ(0, Order_CountAgeItems(order));
    EXPECT_EQ(0, Order_WithdrawAgeItems(order));
    // Items 3 and 4 were at zero beforehand, so they keep their own text ("0.000" is not
    // rewritten) and get no reason.
    struct { const char* id; const char* quantity; const char* reason; } want[] = {
        {"1", "0", "5"}, {"2", "0", "5"}, {"3", "0", "(absent)"}, {"4", "0.000", "(absent)"},
        {"5", "(absent)", "(absent)"}, {"6", "(absent)", "(absent)"}, {"8", "0", "5"}};
    for (auto& w : want) {
        mxml_node_t* item = mxmlFindElement(order, order, "item", "id", w.id, MXML_DESCEND);
        EXPECT_EQ(w.quantity, AttrOf(item, "editquantity")) << w.id;
        EXPECT_EQ(w.reason, AttrOf(item, "reason")) << w.id;
    }
    // A service with an age limit is neither counted nor withdrawn.
    EXPECT_EQ("(absent)", AttrOf(mxmlFindElement(order, order, "item", "id", "7", MXML_DESCEND), "editquantity"));
    mxmlDelete(d);

    // Without a configured reason only the quantity changes.
    setSettings("<parvela/>");
    d = doc("<order><goods><item age=\"18\"/></goods></order>");
    EXPECT_EQ(1, Order_WithdrawAgeItems(Xml_FindPath(d, "order")));
    EXPECT_EQ("(absent)", AttrOf(Xml_FindPath(d, "order/goods/item"), "reason"));
    mxmlDelete(d);
    EXPECT_EQ(0, Order_CountAgeItems(nullptr));
    EXPECT_EQ(0, Order_WithdrawAgeItems(nullptr));
}

// regex_match must cover the whole text, so stray characters before or after a date or time fail
// the check.
bool Matches(const std::string& text, const char* pattern) { return std::regex_match(text, std::regex(pattern)); }

// Each mode is run on a fresh order, then checked in three places: the caller's tree, the raw
// bytes of the file, and the file parsed again.
TEST_F(StoreTest, SaveStateModes) {
    const char* kDate = "[0-3][0-9]\\.[01][0-9]\\.20[0-9][0-9]";
    // A leap second is written as 60, so the first digit of the seconds may be 6.
    const char* kTime = "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]";
    // A complete cancellation for mode 2 to undo: the restore keeps its date and time but drops
    // the operator, shift and reason.
    const char* kCancelled =
        " state=\"cancel\" cancel_date=\"01.02.2025\" cancel_time=\"10:00:00\" cancel_operator=\"x\""
        " cancel_shift=\"3\" cancelreason=\"2\"";
    struct Attr {
        const char* name;
        const char* value; // "(absent)", a literal, or "~date" / "~time" for the clock's texts
    };
    // Mode 0 saves the order as it stands, 1 cancels and 2 restores it. Mode 3 marks it paid, 5
    // partly returned, and 4 returned: a sale goes back to "order", a return order becomes
    // "reversed". Mode 6 writes the .tmp copy, and 7 saves the state unchanged while removing that
    // copy.
    struct Case {
        int mode;
        const char* attrs;
        const char* file; // the file written
        // The state has to come first in each list, because the check on the caller's tree reads
        // want[0] as the state.
        std::vector<Attr> want;
    } cases[] = {
        {0, " state=\"paid\" client=\"x\"", ".xml", {{"state", "paid"}, {"client", "x"}}},
        {1, "", ".xml",
         {{"state", "cancel"}, {"cancel_date", "~date"}, {"cancel_time", "~time"},
          {"cancel_operator", u8"Иванов"}, {"cancel_shift", "13"}}},
        {2, kCancelled, ".xml",
         {{"state", "order"}, {"restore_date", "~date"}, {"restore_time", "~time"},
          {"cancel_date", "01.02.2025"}, {"cancel_time", "10:00:00"}, {"cancel_operator", "(absent)"},
          {"cancel_shift", "(absent)"}, {"cancelreason", "(absent)"}}},
        {3, "", ".xml", {{"state", "paid"}}},
        {4, " state=\"paid\"", ".xml", {{"state", "order"}}},
        {4, " type=\"reverse\"", ".xml", {{"state", "reversed"}}},
        {5, " state=\"paid\"", ".xml", {{"state", "partrev"}}},
        {6, " state=\"order\"", ".tmp", {{"state", "order"}}},
        {7, " state=\"cancel\"", ".xml", {{"state", "cancel"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + c.attrs);
        // The previous case's file would otherwise satisfy the existence check below, and would
        // break it for mode 6, which must leave no .xml.
        OsUnlink("/data/app/MAINAPP/data/orders/123-77-4501.xml");
        // The operator's states are never saved over a copy (it holds a receipt
        // waiting for its check: the gate's tests); the receipt road's are.
        const bool operators = c.mode == 0 || c.mode == 1 || c.mode == 2;
        // Modes 0 to 2 stand first in the table, so no .tmp is left from an earlier case when they
        // run. A new row for them placed right after mode 6 would find one.
        if (!operators) put("123-77-4501.tmp", "copy");
        // The line feed after the declaration and the comment behind the order are there to show
        // that the file is built from the order element and not copied from the source document.
        std::string xml = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<order") + c.attrs +
                          "><goods><item name=\"" u8"Вода" "\" price=\"45.50\"/></goods>"
                          "<cheque type=\"sale\"/></order>\n<!-- after -->";
        mxml_node_t* d = doc(xml);
        mxml_node_t* order = Xml_FindPath(d, "order");
        ASSERT_EQ(0, Order_SaveState(FakeUi(), order, "123-77-4501", c.mode));
        EXPECT_TRUE(messages.empty());

        // The caller's tree is whole and carries the change.
        EXPECT_EQ(order, Xml_FindPath(d, "order"));
        EXPECT_EQ(AttrOf(order, "state"), c.want[0].value);

        std::string written = read(std::string("123-77-4501") + c.file);
        EXPECT_EQ(0u, written.find("<?xml version=\"1.0\" encoding=\"utf-8\"?><order"));
        // The first line feed found must also be the last character, which proves both halves of
        // the claim at once.
        EXPECT_EQ(written.find('\n'), written.size() - 1) << "one line and a final line feed";
        EXPECT_NE(std::string::npos, written.find(u8"<item name=\"Вода\" price=\"45.50\" />"));
        struct stat st;
        ASSERT_EQ(0, stat(host(std::string("123-77-4501") + c.file).c_str(), &st));
        EXPECT_EQ(0644u, st.st_mode & 0777);
        EXPECT_FALSE(exists(std::string("123-77-4501") + c.file + ".new"));
        // The temporary copy goes with every save of the receipt road but its own.
        EXPECT_EQ(c.mode == 6, exists("123-77-4501.tmp"));
        EXPECT_EQ(c.mode != 6, exists("123-77-4501.xml"));

        mxml_node_t* back = parse(std::string("123-77-4501") + c.file);
        mxml_node_t* saved = Xml_FindPath(back, "order");
        ASSERT_NE(saved, nullptr);
        for (const Attr& a : c.want) {
            // A missing attribute reads as "(absent)", so attributes that must be gone are
            // compared like ordinary values.
            std::string value = AttrOf(saved, a.name);
            if (!strcmp(a.value, "~date")) EXPECT_TRUE(Matches(value, kDate)) << a.name << "=" << value;
            else if (!strcmp(a.value, "~time")) EXPECT_TRUE(Matches(value, kTime)) << a.name << "=" << value;
            else EXPECT_EQ(a.value, value) << a.name;
            // The clock texts must match to the second, so the file and the caller's element have
            // to carry the same stamp and not two readings of the clock.
            EXPECT_EQ(value, AttrOf(order, a.name)) << "caller's element: " << a.name;
        }
        mxmlDelete(back);
        mxmlDelete(d);
    }
    // A sale returned in full is a new order by its state but holds its cheques.
    mxml_node_t* d = doc("<order state=\"paid\"><cheque type=\"sale\"/><cheque type=\"reverse\"/></order>");
    ASSERT_EQ(0, Order_SaveState(nullptr, Xml_FindPath(d, "order"), "123-77-4502", 4));
    // Flags of 0 equal those of an untouched sale. Only the cheques show that the order was dealt
    // with, which is why Order_IsProcessed has to look at them as well.
    EXPECT_EQ(0, Order_LoadStateFlags(nullptr, "123-77-4502.xml"));
    EXPECT_EQ(1, Order_IsProcessed("123-77-4502.xml"));
    mxmlDelete(d);
}

TEST_F(StoreTest, SaveStateNamesAndFailures) {
    mxml_node_t* d = doc("<order state=\"order\"/>");
    mxml_node_t* order = Xml_FindPath(d, "order");
    // Null arguments fail silently even with a UI; the message box is kept for names and files
    // that fail.
    EXPECT_EQ(-1, Order_SaveState(FakeUi(), nullptr, "1", 0));
    EXPECT_EQ(-1, Order_SaveState(FakeUi(), order, nullptr, 0));
    EXPECT_TRUE(messages.empty());

    // Only the base name counts, and only inside the work directory.
    EXPECT_EQ(0, Order_SaveState(nullptr, order, "dir/sub/123-4-5", 0));
    EXPECT_TRUE(exists("123-4-5.xml"));
    // These names climb out of the work directory, are absolute, or leave no base name. They are
    // refused with a message, unlike "dir/sub/123-4-5" above, which is cut down to its last part.
    for (const char* bad : {"../evil", "/data/app/MAINAPP/data/evil", "a/../../evil", "", "sub/", ".."}) {
        messages.clear();
        EXPECT_EQ(-1, Order_SaveState(FakeUi(), order, bad, 3)) << bad;
        ASSERT_EQ(1u, messages.size()) << bad;
        EXPECT_EQ("ОШИБКА", messages[0].title);
        EXPECT_EQ(9, messages[0].flags);
    }
    // The last name tried is "..", and with ".xml" added it reads "...xml" in the message.
    EXPECT_EQ((Message{"ОШИБКА", "ОШИБКА СОХРАНЕНИЯ ДАННЫХ ОТЧЕТА!\n...xml", 9}), messages.back());
    // The file must appear neither outside the work directory nor, under its base name, inside it.
    EXPECT_FALSE(exists("../evil.xml"));
    EXPECT_FALSE(exists("evil.xml"));

    // A file that cannot be replaced: the old one stays, the caller keeps the new
    // state, the closed receipt's copy survives, and the message says so.
    ASSERT_EQ(0, mkdir(host("555.xml").c_str(), 0755));
    put("555.tmp", "copy");
    messages.clear();
    EXPECT_EQ(-1, Order_SaveState(FakeUi(), order, "555", 3));
    EXPECT_EQ(std::vector<Message>{(Message{"ОШИБКА", "ОШИБКА СОХРАНЕНИЯ ДАННЫХ ОТЧЕТА!\n555.xml", 9})}, messages);
    EXPECT_EQ("paid", AttrOf(order, "state"));
    EXPECT_EQ(order, Xml_FindPath(d, "order"));
    // The copy may go only after a successful save; here it is still the one good record of the
    // receipt.
    EXPECT_EQ("copy", read("555.tmp"));
    EXPECT_FALSE(exists("555.xml.new"));
    messages.clear();
    EXPECT_EQ(-1, Order_SaveState(nullptr, order, "555", 3));
    EXPECT_TRUE(messages.empty());

    // An element of no document is saved as well and stays on its own.
    mxml_node_t* loose = mxmlNewElement(MXML_NO_PARENT, "order");
    EXPECT_EQ(0, Order_SaveState(nullptr, loose, "loose", 5));
    // If the save hangs the element under a document of its own for writing, it must detach it
    // again, or the caller would later delete an element that still has a parent.
    EXPECT_EQ(nullptr, mxmlGetParent(loose));
    // The two constants together are the 0x12 of the flag table.
    EXPECT_EQ(ORDER_DONE | ORDER_PARTREV, Order_LoadStateFlags(nullptr, "loose.xml"));
    mxmlDelete(loose);

    EXPECT_EQ(0, Order_DeleteTemp("dir/555"));
    EXPECT_FALSE(exists("555.tmp"));
    // The copy is already gone, and deleting a missing file reports -1.
    EXPECT_EQ(-1, Order_DeleteTemp("555"));
    EXPECT_EQ(0, Order_DeleteFile("x/loose.xml"));
    EXPECT_FALSE(exists("loose.xml"));
    // The path leads back into the work directory, yet the ".." alone is enough to refuse it.
    EXPECT_EQ(-1, Order_DeleteFile("../orders/123-4-5.xml"));
    EXPECT_TRUE(exists("123-4-5.xml"));
    mxmlDelete(d);
}

// Done follows the state: paid or partly returned for a sale, reversed for a return order.
// Processed is wider and also takes in cancelled orders and those with enough cheques, one for a
// sale and two for a return.
TEST_F(StoreTest, ProcessedAndDone) {
    struct Case {
        const char* attrs;
        int cheques;
        int done, processed;
    } cases[] = {
        {"", 0, 0, 0},
        {"", 1, 0, 1},
        {"state=\"paid\"", 0, 1, 1},
        {"state=\"cancel\"", 0, 0, 1},
        {"state=\"partrev\"", 1, 1, 1},
        {"kmwarn=\"1\"", 0, 0, 0},
        {"nofiscal=\"1\"", 0, 0, 0},
        // A return order comes with the sale's cheque: only a second one counts.
        {"type=\"reverse\"", 1, 0, 0},
        {"type=\"reverse\"", 2, 0, 1},
        {"type=\"reverse\" state=\"reversed\"", 1, 1, 1},
        {"type=\"reverse\" state=\"paid\"", 1, 0, 0},
        {"type=\"reverse\" state=\"cancel\"", 1, 0, 1},
    };
    for (const Case& c : cases) {
        std::string xml = std::string("<?xml version=\"1.0\"?>\n<order ") + c.attrs + ">\n<goods><item/></goods>\n";
        for (int i = 0; i < c.cheques; i++) xml += "<cheque type=\"sale\"/>\n";
        xml += "</order>\n";
        put("o.xml", xml);
        EXPECT_EQ(c.done, Order_IsDone("o.xml")) << xml;
        EXPECT_EQ(c.processed, Order_IsProcessed("path/o.xml")) << xml;
    }
    // A readable file without an order element answers 0, whereas a missing, broken or refused one
    // answers -1. As -1 is true in a plain condition, callers must compare the value.
    put("none.xml", "<?xml version=\"1.0\"?><orders/>");
    EXPECT_EQ(0, Order_IsDone("none.xml"));
    EXPECT_EQ(0, Order_IsProcessed("none.xml"));
    // The state can be read before the break, but a file that does not parse to its end must not
    // count as paid.
    put("broken.xml", "<?xml version=\"1.0\"?><order state=\"paid\"><goods>");
    for (const char* name : {"missing.xml", "broken.xml", "../o.xml"}) {
        EXPECT_EQ(-1, Order_IsDone(name)) << name;
        EXPECT_EQ(-1, Order_IsProcessed(name)) << name;
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(StoreTest, LoadBrokenAndMissingFiles) {
    put("good.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?><order state=\"paid\" client=\"" u8"Пётр" "\"/>\n");
    put("other.xml", "<?xml version=\"1.0\"?><registry/>");
    put("broken.xml", "<?xml version=\"1.0\"?><order state=\"paid\"><goods><item></goods>");
    put("cut.xml", "<?xml version=\"1.0\"?><order state=\"pa");
    put("empty.xml", "");
    // 0xCF opens a two-byte UTF-8 sequence that 0xE5 cannot continue, so the text is invalid in a
    // file that declares no other encoding.
    put("cp1251.xml", "<?xml version=\"1.0\"?><order client=\"\xCF\xE5\xF2\xF0\"/>");
    // The name exists but cannot be read as a file, so the structure message is expected and not
    // the one for a missing file.
    mkdir(host("folder.xml").c_str(), 0755);
    // Messages for missing and broken files name the base name, while the one for a missing order
    // section repeats the name as the caller gave it.
    struct Case {
        const char* name;
        int flags;
        const char* message; // "" none
    } cases[] = {
        {"good.xml", 0x02, ""},
        {"route/77/good.xml", 0x02, ""},
        {"missing.xml", -1, "НЕ НАЙДЕН ФАЙЛ ЗНД!\nmissing.xml"},
        {"dir/missing.xml", -1, "НЕ НАЙДЕН ФАЙЛ ЗНД!\nmissing.xml"},
        {"../orders/good.xml", -1, "НЕ НАЙДЕН ФАЙЛ ЗНД!\ngood.xml"},
        {"broken.xml", -1, "СБОЙ СТРУКТУРЫ ФАЙЛА ЗНД!\nbroken.xml"},
        {"cut.xml", -1, "СБОЙ СТРУКТУРЫ ФАЙЛА ЗНД!\ncut.xml"},
        {"empty.xml", -1, "СБОЙ СТРУКТУРЫ ФАЙЛА ЗНД!\nempty.xml"},
        {"cp1251.xml", -1, "СБОЙ СТРУКТУРЫ ФАЙЛА ЗНД!\ncp1251.xml"},
        {"folder.xml", -1, "СБОЙ СТРУКТУРЫ ФАЙЛА ЗНД!\nfolder.xml"},
        {"dir/other.xml", -1, "НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ ФАЙЛА ЗНД!\ndir/other.xml"},
    };
    for (const Case& c : cases) {
        messages.clear();
        EXPECT_EQ(c.flags, Order_LoadStateFlags(FakeUi(), c.name)) << c.name;
        std::vector<Message> want;
        if (c.message[0]) want.push_back({"ОШИБКА", c.message, 9});
        // Comparing whole vectors also catches a second message for the same failure.
        EXPECT_EQ(want, messages) << c.name;
        // Without a UI nothing is shown.
        messages.clear();
        EXPECT_EQ(c.flags, Order_LoadStateFlags(nullptr, c.name)) << c.name;
        EXPECT_TRUE(messages.empty()) << c.name;
    }
    // The loaded tree belongs to the caller, who has to delete it.
    mxml_node_t* d = Order_LoadFile(nullptr, "x/good.xml");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(u8"Пётр", AttrOf(Xml_FindPath(d, "order"), "client"));
    mxmlDelete(d);
}

} // namespace
