// The agent's registration dialog on the program's screens, with keys.
#include "order_registry.h"
#include "orders.h"
#include "private_ipc.h"
#include "screen_log.h"
#include "users.h"

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

using SellerRegistration = ScreenLog;

// The registration dialog: the question, an empty login, a password of 5
// characters refused, of 6 handed to the back office, which is not there; the
// last package's login is emptied.
TEST_F(SellerRegistration, RegistrationChecksLoginAndPasswordLength) {
    ASSERT_TRUE(InPrivateIpc());
    gxUI* ui = StartProgramUi(kDecl + "<parvela><auth><c mask=\"1\" login=\"c\" pass=\"c\"/></auth></parvela>");
    Key(kEnter); // go on
    const size_t emptyLogin = sent;
    Key(kEnter);
    const size_t loginMessage = sent;
    Key(kEnter);
    for (int i = 0; i < 3; i++) Key(kDown);
    Digits("7");
    Key(kDown);
    Digits("12345");
    Key(kEnter);
    const size_t shortMessage = sent;
    Key(kEnter);
    Digits("6");
    const size_t checked = sent;
    Key(kEnter);
    // The server check has no exchange settings here: its own error box first.
    const size_t accessError = sent;
    Key(kEnter);
    const size_t question = sent;
    Answer(kCancel);
    captures = {{emptyLogin, "registration_240x320"}};
    // The login the last package went out under is forgotten once the
    // registration goes on.
    snprintf(Order_WorkState()->employee, sizeof Order_WorkState()->employee, "%s", "agent7");
    Seller_Register(ui);
    ASSERT_EQ(sent, screens.size()) << Trace();
    EXPECT_STREQ("", Order_WorkState()->employee);
    EXPECT_EQ("РЕГИСТРАЦИЯ", screens[emptyLogin].title);
    EXPECT_EQ("НЕ ВВЕДЕН ЛОГИН!\n\nПОВТОРИТЕ ВВОД", screens[loginMessage].text);
    EXPECT_EQ("ПАРОЛЬ НЕ МОЖЕТ БЫТЬ КОРОЧЕ 6 СИМВОЛОВ!\n\nПОВТОРИТЕ ВВОД", screens[shortMessage].text);
    EXPECT_EQ("РЕГИСТРАЦИЯ", screens[checked].title);
    EXPECT_EQ("ОШИБКА", screens[accessError].title);
    EXPECT_EQ("ПРОВЕРИТЬ ДАННЫЕ ПОЛЬЗОВАТЕЛЯ НЕ УДАЛОСЬ\nПОВТОРИТЬ ПРОВЕРКУ?", screens[question].text);
    EXPECT_FALSE(User_Exists("seller"));
}

} // namespace
